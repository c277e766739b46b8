#include "core/textfields.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/errors.hpp"

namespace densora::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses a real written without blanks: [sign] digits [. digits]
// [exponent], where the exponent is E/D (either case) with an optional sign,
// or a bare sign, followed by digits. Without a decimal point the last
// `decimals` digits are the fraction. The value is converted by strtod from a
// normalised text so that rounding is correct.
bool parse_real(std::string_view s, int decimals, double& out) {
  std::size_t i = 0, n = s.size();
  if (n == 0) return false;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  std::string int_digits, frac_digits;
  bool point = false;
  while (i < n && is_digit(s[i])) int_digits += s[i++];
  if (i < n && s[i] == '.') {
    point = true;
    ++i;
    while (i < n && is_digit(s[i])) frac_digits += s[i++];
  }
  if (int_digits.empty() && frac_digits.empty()) return false;

  long exponent = 0;
  if (i < n) {
    char c = s[i];
    bool has_letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (has_letter) ++i;
    if (!has_letter && c != '+' && c != '-') return false;
    bool exp_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i >= n) return false;
    while (i < n) {
      if (!is_digit(s[i])) return false;
      // Clipped: any exponent this large already overflows or underflows.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }

  if (!point && decimals > 0) {
    // The implied decimal point: the last `decimals` digits are the fraction.
    std::size_t d = static_cast<std::size_t>(decimals);
    if (int_digits.size() < d)
      int_digits.insert(0, d - int_digits.size(), '0');
    frac_digits = int_digits.substr(int_digits.size() - d);
    int_digits.erase(int_digits.size() - d);
  }

  std::string norm;
  norm.reserve(int_digits.size() + frac_digits.size() + 16);
  if (negative) norm += '-';
  norm += int_digits.empty() ? "0" : int_digits;
  if (!frac_digits.empty()) {
    norm += '.';
    norm += frac_digits;
  }
  if (exponent != 0) {
    norm += 'e';
    norm += std::to_string(exponent);
  }
  out = std::strtod(norm.c_str(), nullptr);
  return true;
}

std::string without_blanks(std::string_view field) {
  std::string s;
  s.reserve(field.size());
  for (char c : field)
    if (c != ' ') s += c;
  return s;
}

bool parse_int(std::string_view s, int& out) {
  std::size_t i = 0, n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= n) return false;
  long long v = 0;
  for (; i < n; ++i) {
    if (!is_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

bool read_real_field(std::string_view field, int decimals, double& out) {
  std::string s = without_blanks(field);
  if (s.empty()) {
    out = 0.0;
    return true;
  }
  return parse_real(s, decimals, out);
}

bool read_int_field(std::string_view field, int& out) {
  std::string s = without_blanks(field);
  if (s.empty()) {
    out = 0;
    return true;
  }
  return parse_int(s, out);
}

std::string_view fixed_field(std::string_view line, std::size_t index,
                             std::size_t width) {
  std::size_t start = index * width;
  if (start >= line.size()) return std::string_view();
  return line.substr(start, width);
}

std::vector<std::string_view> free_items(std::string_view line) {
  std::vector<std::string_view> items;
  std::size_t i = 0, n = line.size();
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  while (i < n) {
    while (i < n && sep(line[i])) ++i;
    std::size_t start = i;
    while (i < n && !sep(line[i])) ++i;
    if (i > start) items.push_back(line.substr(start, i - start));
  }
  return items;
}

bool read_free_real(std::string_view item, double& out) {
  return parse_real(item, 0, out);
}

bool read_free_int(std::string_view item, int& out) {
  return parse_int(item, out);
}

LineReader::LineReader(const std::string& path) : path_(path) {
  errno = 0;
  file_ = std::fopen(path.c_str(), "r");
  if (!file_) throw_file_error(path, errno ? errno : ENOENT, "open");
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

bool LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    errno = 0;
    int c = std::getc(file_);
    if (c == EOF) {
      if (std::ferror(file_)) throw_file_error(path_, errno ? errno : EIO, "read");
      break;
    }
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_no_;
  return true;
}

std::string trim_right(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

}  // namespace densora::text
