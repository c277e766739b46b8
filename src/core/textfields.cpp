#include "core/textfields.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace densora::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten that doubles hold exactly: a quotient or product of an
// exact integer by one of them is rounded once.
constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Parses a real written without blanks: [sign] digits [. digits]
// [exponent], where the exponent is E/D (either case) with an optional sign,
// or a bare sign, followed by digits. Without a decimal point the last
// `decimals` digits are the fraction. Rounding is correct: short values are
// exact integer-by-power-of-ten quotients (one IEEE rounding), the rest go
// through strtod.
bool parse_real(std::string_view s, int decimals, double& out) {
  std::size_t i = 0, n = s.size();
  if (n == 0) return false;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t int_start = i;
  while (i < n && is_digit(s[i])) ++i;
  const std::size_t int_end = i;
  bool point = false;
  std::size_t frac_start = i, frac_end = i;
  if (i < n && s[i] == '.') {
    point = true;
    frac_start = ++i;
    while (i < n && is_digit(s[i])) ++i;
    frac_end = i;
  }
  if (int_end == int_start && frac_end == frac_start) return false;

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

  // All digits in order, and the power of ten of the last one. Without a
  // decimal point the last `decimals` digits are the fraction.
  char digits[128];
  std::size_t nd = 0;
  bool long_text = false;
  auto take = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = a; k < b; ++k) {
      if (nd == 0 && s[k] == '0') continue;  // leading zeros carry nothing
      if (nd < sizeof digits) digits[nd++] = s[k];
      else long_text = true;
    }
  };
  take(int_start, int_end);
  long scale = 0;
  if (point) {
    take(frac_start, frac_end);
    // Every digit after the point counts, leading zeros included.
    scale = -static_cast<long>(frac_end - frac_start);
  } else if (decimals > 0) {
    scale = -decimals;
  }
  const long e10 = exponent + scale;

  if (nd == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (!long_text && nd <= 15 && e10 >= -22 && e10 <= 22) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < nd; ++k) m = m * 10 + static_cast<unsigned>(digits[k] - '0');
    double v = static_cast<double>(m);  // exact: below 10^15
    v = e10 < 0 ? v / pow10[-e10] : v * pow10[e10];
    out = negative ? -v : v;
    return true;
  }
  if (long_text) {
    // Rare: more than 128 significant digits; let strtod see the whole text.
    std::string norm(negative ? "-" : "");
    for (std::size_t k = int_start; k < int_end; ++k) norm += s[k];
    for (std::size_t k = frac_start; k < frac_end; ++k) norm += s[k];
    norm += "e" + std::to_string(e10);
    out = std::strtod(norm.c_str(), nullptr);
    return true;
  }
  char norm[sizeof digits + 32];
  std::size_t k = 0;
  if (negative) norm[k++] = '-';
  std::memcpy(norm + k, digits, nd);
  k += nd;
  std::snprintf(norm + k, sizeof norm - k, "e%ld", e10);
  out = std::strtod(norm, nullptr);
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

namespace {

// One pass over a field of plain decimal form (blanks, an optional leading
// sign, digits, at most one point, at most 15 significant digits): the exact
// integer of its digits over a power of ten, rounded once. Anything else
// (exponents, long mantissas, odd signs) returns false for the general path,
// which gives the same value where both apply.
bool plain_decimal_field(std::string_view field, int decimals, double& out) {
  std::uint64_t m = 0;
  int significant = 0, after_point = 0;
  bool point = false, negative = false, digit = false, sign = false;
  for (char c : field) {
    if (c == ' ') continue;
    if (is_digit(c)) {
      digit = true;
      if (point) ++after_point;
      if (m == 0 && c == '0') continue;  // leading zeros carry nothing
      if (++significant > 15) return false;
      m = m * 10 + static_cast<unsigned>(c - '0');
    } else if (c == '.' && !point) {
      point = true;
    } else if ((c == '+' || c == '-') && !digit && !point && !sign) {
      sign = true;
      negative = c == '-';
    } else {
      return false;
    }
  }
  if (!digit) {
    if (point || sign) return false;  // "." or a bare sign: let the general path decide
    out = 0.0;                        // all blank
    return true;
  }
  const int scale = point ? after_point : decimals;
  if (scale < 0 || scale > 22) return false;
  const double v = static_cast<double>(m) / pow10[scale];
  out = negative ? -v : v;
  return true;
}

}  // namespace

bool read_real_field(std::string_view field, int decimals, double& out) {
  if (plain_decimal_field(field, decimals, out)) return true;
  // Fields are short; a longer one (never in the model's files) takes the
  // allocating path.
  char buf[64];
  std::size_t n = 0;
  if (field.size() <= sizeof buf) {
    for (char c : field)
      if (c != ' ') buf[n++] = c;
  } else {
    std::string s = without_blanks(field);
    if (s.empty()) {
      out = 0.0;
      return true;
    }
    return parse_real(s, decimals, out);
  }
  if (n == 0) {
    out = 0.0;
    return true;
  }
  return parse_real(std::string_view(buf, n), decimals, out);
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

namespace {

// Read size of the line reader: a few of the longest map rows.
constexpr std::size_t read_chunk = 1 << 15;

}  // namespace

LineReader::LineReader(const std::string& path, std::size_t max_line,
                       std::uint64_t max_bytes)
    : path_(path), max_line_(max_line), max_bytes_(max_bytes) {
  buf_.reset(new char[read_chunk]);
  for (;;) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) break;
    const int e = errno;
    if (e != EINTR) throw_file_error(path, e ? e : ENOENT, "open");
    // Interrupted by a signal: again, unless its handler asked to stop.
    stop_if_interrupted();
  }
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get(), read_chunk);
    if (n >= 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
    const int e = errno;
    if (e != EINTR) throw_file_error(path_, e ? e : EIO, "read");
    stop_if_interrupted();
  }
}

bool LineReader::next(std::string& line) {
  line.clear();
  bool any = false;  // a byte of this line was seen
  for (;;) {
    if (pos_ == end_ && !fill()) {
      if (!any) return false;
      break;  // the last line has no line end
    }
    any = true;
    const char* s = buf_.get() + pos_;
    const std::size_t avail = end_ - pos_;
    const char* nl = static_cast<const char*>(std::memchr(s, '\n', avail));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - s) : avail;
    const std::size_t used = take + (nl ? 1 : 0);
    if (take > max_line_ - line.size())
      throw_malformed(path_, line_no_ + 1, "",
                      "line longer than " + std::to_string(max_line_) +
                          " characters");
    if (used > max_bytes_ - consumed_)
      throw_malformed(path_, line_no_ + 1, "",
                      "file longer than " + std::to_string(max_bytes_) +
                          " bytes");
    line.append(s, take);  // zero bytes included: they are not blanks
    consumed_ += used;
    pos_ += used;
    if (nl) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_no_;
  return true;
}

std::string quoted(std::string_view token) {
  constexpr std::size_t shown = 40;
  if (token.size() <= shown) return "'" + std::string(token) + "'";
  return "'" + std::string(token.substr(0, shown)) + "...' (" +
         std::to_string(token.size()) + " characters)";
}

std::string trim_right(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

}  // namespace densora::text
