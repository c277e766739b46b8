#include "slant/date_input.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/flux.hpp"
#include "core/textfields.hpp"

namespace densora::slant {

namespace {

// An answer line holds up to four numbers; a line beyond this is no answer.
constexpr std::size_t max_answer_line = 4096;
// The table holds a record per month (or even per day) of the years the
// model accepts, 1931..2049, each starting with its year: lines beyond 4096
// characters or a file beyond 8 MiB hold no such table.
constexpr std::size_t max_r12_line = 4096;
constexpr std::uint64_t max_r12_bytes = 8 << 20;

// One list-directed read: starts at a new line of input, takes blank- or
// comma-separated items across as many lines as needed; what is left of the
// last line is dropped.
class AnswerReader {
 public:
  explicit AnswerReader(LineSource& in) : in_(&in) {}

  void integer(int& v, const char* name) {
    const std::string item = next(name);
    if (!text::read_free_int(item, v))
      throw_value("dat_t_sa: answer " + text::quoted(item) + " for " + name +
                  " is not an integer");
  }
  void real(double& v, const char* name) {
    const std::string item = next(name);
    if (!text::read_free_real(item, v))
      throw_value("dat_t_sa: answer " + text::quoted(item) + " for " + name +
                  " is not a number");
  }

 private:
  std::string next(const char* name) {
    while (pos_ >= items_.size()) {
      if (!in_->read_line(line_))
        throw Error(ErrorKind::eof, std::string("dat_t_sa: end of input while "
                                                "reading ") + name);
      if (line_.size() > max_answer_line)
        throw_value("dat_t_sa: answer line of " + std::to_string(line_.size()) +
                    " characters while reading " + name + ", more than " +
                    std::to_string(max_answer_line));
      items_.clear();
      for (auto it : text::free_items(line_)) items_.emplace_back(it);
      pos_ = 0;
    }
    return items_[pos_++];
  }

  LineSource* in_;
  std::string line_;
  std::vector<std::string> items_;
  std::size_t pos_ = 0;
};

void prompt(MessageSink& out, const char* text) {
  out.line(std::string(" ") + text);
}

}  // namespace

void read_r12_table(const char* path) {
  text::LineReader in(path, max_r12_line, max_r12_bytes);
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  int iymax = 0;
  std::string line;
  while (in.next(line)) {
    std::size_t b = 0;
    const std::size_t e = line.size();
    while (b < e && sep(line[b])) ++b;
    if (b == e) continue;  // blank records are skipped
    std::size_t i = b;
    while (i < e && !sep(line[i])) ++i;
    const std::string_view item(line.data() + b, i - b);
    if (!text::read_free_int(item, iymax))
      throw_malformed(path, in.line_number(), "item 1",
                      "not an integer: " + text::quoted(item));
  }
  (void)iymax;  // the last year of the table; nothing uses it
}

void R12Table::check(const char* path) {
  const std::string p(path);
  if (memo_.current(p)) return;
  const FileMemo::Reading r = memo_.begin(p);
  read_r12_table(path);
  memo_.end(r);
}

namespace {

// What each mode of dat_t_sa sets before asking and what it asks for (the
// month always); index 0 stands for every k outside 1..8.
struct Mode {
  const char* prompt;
  bool year, day, time;            // asked for besides the month
  bool year_1990, day_15, time_0;  // set first
};
constexpr Mode modes[9] = {
    {nullptr, false, false, false, true, true, true},  // any other k
    {"Input: year, month:", true, false, false, false, true, true},
    {"Input: year, month, day of month:", true, true, false, false, false,
     true},
    {"Input: month, UT:", false, false, true, true, true, false},
    {nullptr, false, false, false, false, false, false},  // program mode
    {"Input: year, month, day of month, UT:", true, true, true, false,
     false, false},
    {"Input: month, LT:", false, false, true, false, false, false},
    {"Input: year, month, LT:", true, false, true, false, false, false},
    {"Input: year, month, day of month, LT:", true, true, true, false,
     false, false},
};

}  // namespace

void dat_t_sa(MessageSink& out, LineSource& in, int k, int& iyr, int& mth,
              int& nday, double& tt, double& r12, double& flx,
              R12Table* table) {
  if (table != nullptr)
    table->check();
  else
    read_r12_table();
  const bool prompting = k >= 1 && k <= 8 && k != 4;
  for (;;) {
    const Mode& m = modes[k >= 1 && k <= 8 ? k : 0];
    if (m.year_1990) iyr = 1990;
    if (m.day_15) nday = 15;
    if (m.time_0) tt = 0;
    if (m.prompt != nullptr) {
      AnswerReader ans(in);
      prompt(out, m.prompt);
      if (m.year) ans.integer(iyr, "iyr");
      ans.integer(mth, "mth");
      if (m.day) ans.integer(nday, "nday");
      if (m.time) ans.real(tt, "tt");
    }
    if (k >= 1 && k <= 8 &&
        !((iyr >= 1931 && iyr <= 2049) || (iyr >= 0 && iyr <= 99))) {
      out.line(" error in year (valid: 1931-2049 or 0-49 for 2000-2049");
      out.line("    or 50-99 for 1950-1999)");
      out.line(" Repeat");
      if (!prompting)
        throw_value("dat_t_sa: year " + std::to_string(iyr) +
                    " not valid (1931-2049, or 0-99 for a two-digit year)");
      continue;
    }
    // NaN times fail here too.
    if (!(mth >= 1 && mth <= 12 && tt >= 0 && tt <= 24)) {
      out.line(" input of month or UT not valid (valid: 1-12 and 0-24)");
      out.line(" Repeat");
      if (!prompting)
        throw_value("dat_t_sa: month " + std::to_string(mth) + " or time " +
                    std::to_string(tt) + " not valid (1-12 and 0-24)");
      continue;
    }
    break;
  }
  if (iyr <= 49) iyr += 2000;
  if (iyr <= 1899) iyr += 1900;
  bool capped;
  const double limited = limit_flux(flx, capped);
  if (capped) {
    out.line("***WARNING!Solar flux F exceeds 193 F.U.***");
    out.line("F= 193 F.U. will be used (ITU-R P.1239 recommendation).");
  }
  flx = limited;
  r12 = r12_of_flux(flx);
}

}  // namespace densora::slant
