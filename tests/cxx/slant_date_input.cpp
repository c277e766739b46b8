// Date, time and solar activity input of the slant module: the year and
// range checks, the flux limit, the prompting modes and the table pass over
// "R12.dat" in the working directory, and that pass once per state of the
// file.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "slant/date_input.hpp"

using densora::ErrorKind;
using densora::slant::dat_t_sa;

namespace {

const char* const r12_sample = "1958  1  199.0\n\n1958  2  200.9\n  2016 12 13.2\n";

// Compared as whole lines, leading blanks included, so a change to the wording or the line breaks
// of the module's message fails the tests.
const std::vector<std::string> year_lines = {
    " error in year (valid: 1931-2049 or 0-49 for 2000-2049",
    "    or 50-99 for 1950-1999)", " Repeat"};
const std::vector<std::string> month_lines = {
    " input of month or UT not valid (valid: 1-12 and 0-24)", " Repeat"};

// Takes the left list by value and appends to that copy, so expected transcripts can be chained as
// p + year_lines + p without changing the shared constants.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The sunspot number of a flux, from its formula.
double sunspots(double flx) { return std::sqrt(167273 + (flx - 63.7) * 1123.6) - 408.99; }

// Holds the arguments and the results in the same fields, because dat_t_sa overwrites its date,
// time and flux arguments. r12 starts at the marker -999, and kind and error mean something only
// when failed is set.
struct Datin {
  int iyr, mth, nday;
  double tt, r12 = -999, flx;
  check::Lines out;
  bool failed = false;
  ErrorKind kind{};
  std::string error;
};

// One call in the working directory; a failure is recorded, not raised.
Datin datin(int k, int iyr, int mth, int nday, double tt, double flx,
            std::vector<std::string> answers = {}) {
  Datin d;
  d.iyr = iyr, d.mth = mth, d.nday = nday, d.tt = tt, d.flx = flx;
  check::Answers in;
  in.lines = std::move(answers);
  try {
    // Lines printed before a throw stay in d.out, so a test can check both the message lines and
    // the error of one call.
    dat_t_sa(d.out, in, k, d.iyr, d.mth, d.nday, d.tt, d.r12, d.flx);
  } catch (const densora::Error& e) {
    d.failed = true;
    d.kind = e.kind();
    d.error = e.what();
  }
  return d;
}

// A working directory holding the small table.
struct WithTable : check::TempCwd {
  // The base class is constructed first, so the table is written into the temporary directory. The
  // object must be alive before datin is called.
  WithTable() { write("R12.dat", r12_sample); }
};

}  // namespace

TEST_CASE(year_expansion) {
  WithTable dir;
  // Both ends of each accepted range: 0 to 49 gain 2000, 50 to 99 gain 1900, and 1931 to 2049 stay
  // as they are.
  const int cases[][2] = {{0, 2000}, {49, 2049}, {50, 1950}, {99, 1999}, {1931, 1931}, {2049, 2049}};
  for (const auto& c : cases) {
    const check::Scope row(check::describe(c[0]));
    const Datin d = datin(4, c[0], 5, 3, 12.0, 150.0);
    CHECK(!d.failed);
    CHECK(d.out.lines.empty());
    CHECK_EQ(d.iyr, c[1]);
  }
}

TEST_CASE(year_out_of_range_fails_once) {
  WithTable dir;
  // The neighbours of the valid ranges: 100 lies just above the short years, 1930 and 2050 just
  // outside the full ones, and -1 below zero.
  for (int iyr : {100, 1930, 2050, -1}) {
    const Datin d = datin(4, iyr, 5, 3, 12.0, 150.0);
    CHECK(d.out.lines == year_lines);
    CHECK(d.failed && d.kind == ErrorKind::value);
    CHECK(d.error.find(std::to_string(iyr)) != std::string::npos);
  }
}

TEST_CASE(month_and_time_check) {
  WithTable dir;
  struct Case {
    int mth;
    double tt;
    bool ok;
  };
  // Both ends of the day, 0 and 24, are valid. NaN must fail too, although it compares false with
  // either limit, so a test of the form tt < 0 || tt > 24 would let it through.
  const Case cases[] = {{0, 12.0, false},  {13, 12.0, false}, {5, -0.1, false},
                        {5, 24.1, false},  {5, 0.0, true},    {5, 24.0, true},
                        {5, std::nan(""), false}};
  for (const Case& c : cases) {
    const check::Scope row(check::describe(c.mth, c.tt));
    const Datin d = datin(4, 2000, c.mth, 3, c.tt, 150.0);
    if (c.ok) {
      CHECK(!d.failed);
      CHECK(d.out.lines.empty());
    } else {
      CHECK(d.out.lines == month_lines);
      CHECK(d.failed && d.kind == ErrorKind::value);
    }
  }
}

TEST_CASE(flux_limit_and_sunspot_number) {
  WithTable dir;
  const std::vector<std::string> warning = {
      "***WARNING!Solar flux F exceeds 193 F.U.***",
      "F= 193 F.U. will be used (ITU-R P.1239 recommendation)."};
  struct Case {
    double flx;
    bool warned;
    double used;
  };
  for (const Case& c : {Case{193.0, false, 193.0}, Case{193.5, true, 193.0},
                        Case{63.7, false, 63.7}, Case{63.0, false, 63.0}}) {
    const check::Scope row(check::describe(c.flx));
    const Datin d = datin(4, 2000, 5, 3, 12.0, c.flx);
    CHECK(!d.failed);
    CHECK(d.out.lines == (c.warned ? warning : std::vector<std::string>{}));
    // Exact equality: the module must evaluate the formula to the same bits as the helper, and
    // from the capped flux. For 193.5 that means the number of 193, about 150.08.
    CHECK_EQ(d.r12, sunspots(c.used));
    CHECK_EQ(d.flx, c.used);
    // Below 63.7 the formula goes negative: sqrt(167273 - 0.7 * 1123.6) - 408.99 is about -0.9625.
    // Mode 4 accepts this without a warning or an error.
    if (c.used == 63.0) CHECK_NEAR(d.r12, -0.9625, 1e-3);
  }
  // Pins the helper itself to a fixed number, since the checks above would not notice an error
  // shared by both formulas.
  CHECK_EQ(sunspots(193.0), 559.0657206447199 - 408.99);
}

TEST_CASE(prompting_modes) {
  WithTable dir;
  struct Case {
    int k;
    std::vector<std::string> answers;
    std::string prompt;
    int iyr, mth, nday;
    double tt;
  };
  // Answers may be separated by blanks or commas, run over several lines and contain empty lines.
  // In mode 7 the empty field leaves the day at the 7 passed in. Modes 1 and 3 set day 15, modes 1
  // and 2 set time 0, and mode 3 sets the year 1990. Short years are expanded here as well, 99 to
  // 1999.
  const Case cases[] = {
      {1, {"2000", "5"}, " Input: year, month:", 2000, 5, 15, 0.0},
      {2, {"99, 12, 31"}, " Input: year, month, day of month:", 1999, 12, 31, 0.0},
      {3, {"4, 12.5"}, " Input: month, UT:", 1990, 4, 15, 12.5},
      {5, {"1958 1", "", "2 23.75"}, " Input: year, month, day of month, UT:", 1958, 1, 2, 23.75},
      {7, {"2001,3,,6"}, " Input: year, month, LT:", 2001, 3, 7, 6.0},
      {8, {"10 11 12 13"}, " Input: year, month, day of month, LT:", 2010, 11, 12, 13.0},
  };
  for (const Case& c : cases) {
    const check::Scope row(check::describe(c.k));
    // The starting values differ from the fixed ones (1980 against 1990, day 7 against 15, time 1
    // against 0), so a value that is kept can be told from one that is replaced.
    const Datin d = datin(c.k, 1980, 1, 7, 1.0, 100.0, c.answers);
    CHECK(!d.failed);
    CHECK(d.out.lines == std::vector<std::string>{c.prompt});
    CHECK_EQ(d.iyr, c.iyr);
    CHECK_EQ(d.mth, c.mth);
    CHECK_EQ(d.nday, c.nday);
    CHECK_EQ(d.tt, c.tt);
  }
  // Mode 6 keeps the year given, which stays invalid: asked until the
  // input ends.
  const Datin d = datin(6, 5000, 1, 7, 1.0, 100.0, {"4 23.5"});
  CHECK(d.out.lines.size() >= 4);
  // CHECK_EQ on single lines needs them to exist: one prompt and three year lines make the four
  // read here.
  if (d.out.lines.size() >= 4) {
    CHECK_EQ(d.out.lines[0], std::string(" Input: month, LT:"));
    CHECK(std::vector<std::string>(d.out.lines.begin() + 1, d.out.lines.begin() + 4) == year_lines);
  }
  CHECK(d.failed && d.kind == ErrorKind::eof);
}

TEST_CASE(prompting_mode_asks_again_until_valid) {
  WithTable dir;
  const Datin d = datin(5, 0, 0, 0, 0.0, 100.0,
                        {"2050 1 1 1", "2000 13 1 1", "2000 12 1 25", "2000 12 1 24"});
  const std::vector<std::string> p = {" Input: year, month, day of month, UT:"};
  // Each rejected answer costs one prompt and one message: year 2050, then month 13, then hour 25.
  // The fourth prompt gets the valid answer, whose hour 24 is still allowed.
  CHECK(d.out.lines == p + year_lines + p + month_lines + p + month_lines + p);
  CHECK(!d.failed);
  CHECK_EQ(d.iyr, 2000);
  CHECK_EQ(d.mth, 12);
  CHECK_EQ(d.nday, 1);
  CHECK_EQ(d.tt, 24.0);
  CHECK_EQ(d.r12, sunspots(100.0));
  CHECK_EQ(d.flx, 100.0);
}

TEST_CASE(bad_or_missing_answers) {
  WithTable dir;
  struct Case {
    std::vector<std::string> answers;
    ErrorKind kind;
  };
  // Text that is not a number, or a fraction where the month belongs, is a value error. Input that
  // ends before both numbers are read is an end-of-file error.
  const Case cases[] = {{{"x 5"}, ErrorKind::value},
                        {{"2000 2.5"}, ErrorKind::value},
                        {{"2000"}, ErrorKind::eof},
                        {{}, ErrorKind::eof}};
  for (const Case& c : cases) {
    const Datin d = datin(1, 0, 0, 0, 0.0, 100.0, c.answers);
    CHECK(d.failed && d.kind == c.kind);
  }
}

TEST_CASE(other_modes_use_fixed_values) {
  WithTable dir;
  // The year 12345 would fail the year check if it were used, but 1990 replaces it. The month is
  // kept and still checked, so 13 fails below.
  for (int k : {0, 9, -3}) {
    Datin d = datin(k, 12345, 6, 3, 17.0, 100.0);
    CHECK(!d.failed);
    CHECK(d.out.lines.empty());
    CHECK_EQ(d.iyr, 1990);
    CHECK_EQ(d.mth, 6);
    CHECK_EQ(d.nday, 15);
    CHECK_EQ(d.tt, 0.0);
    CHECK_EQ(d.r12, sunspots(100.0));
    CHECK_EQ(d.flx, 100.0);
    d = datin(k, 12345, 13, 3, 17.0, 100.0);
    CHECK(d.out.lines == month_lines);
    CHECK(d.failed && d.kind == ErrorKind::value);
  }
}

TEST_CASE(table_pass) {
  struct Case {
    const char* content;  // nullptr: no table
    bool ok;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"", true, {}, ""},
      {"\n\n   \n", true, {}, ""},
      {"1958 1 199.0\r\n1958,2,200.9\r\n", true, {}, ""},
      {"1958 1 199.0\n\n199.0 1958\n", false, ErrorKind::value,
       "malformed data file \"R12.dat\", line 3"},
      {"1958 1\nabc\n", false, ErrorKind::value, "malformed data file \"R12.dat\", line 2"},
      {nullptr, false, ErrorKind::file_not_found, ""},
  };
  for (const Case& c : cases) {
    const check::Scope row(check::describe(c.content ? c.content : "no table"));
    check::TempCwd dir;
    if (c.content) dir.write("R12.dat", c.content);
    const Datin d = datin(4, 2000, 5, 3, 12.0, 150.0);
    CHECK(d.out.lines.empty());
    CHECK_EQ(d.failed, !c.ok);
    if (!c.ok) {
      CHECK(d.kind == c.kind);
      // The message must begin with the expected text. An empty text matches any message, so for
      // the missing table the kind alone decides.
      CHECK_EQ(d.error.rfind(c.message, 0), std::size_t{0});
    }
  }
}

namespace {

// Rewrites `name` and sets its modification time back to what it was: only
// the status-change time (and, after a tick, nothing else) tells the change.
void rewrite_keeping_mtime(const check::TempCwd& dir, const char* name, const std::string& text) {
  // The times must be read before the write, which changes them.
  struct stat before;
  if (::stat(name, &before) != 0) throw std::runtime_error("stat failed");
  dir.write(name, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (::utimensat(AT_FDCWD, name, times, 0) != 0) throw std::runtime_error("utimensat failed");
}

// The sample with its last record broken, at the same size.
std::string broken_sample() {
  std::string s = r12_sample;
  // One character is replaced by another, so the size cannot reveal the change. The record now
  // starts with "x016", which is no number.
  s[s.rfind("2016")] = 'x';
  return s;
}

}  // namespace

TEST_CASE(table_pass_once_per_file_state) {
  WithTable dir;
  densora::slant::R12Table table(0);  // a read counts as settled at once
  table.check();
  table.check();
  CHECK_EQ(table.passes(), 1L);
  // Past a tick of the file clock the status-change time moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rewrite_keeping_mtime(dir, "R12.dat", broken_sample());
  CHECK_THROWS(table.check(), ErrorKind::value, "line 4");
  // A failed pass is not remembered.
  CHECK_THROWS(table.check(), ErrorKind::value, "line 4");
  // One good pass and two failed ones: failures count as passes but are repeated at the next
  // check.
  CHECK_EQ(table.passes(), 3L);
  dir.remove("R12.dat");
  CHECK_THROWS(table.check(), ErrorKind::file_not_found, "R12.dat");
  dir.write("R12.dat", r12_sample);
  table.check();
  table.check();
  // The attempt on the missing file is the fourth pass and the first check of the restored table
  // the fifth. The second check adds none.
  CHECK_EQ(table.passes(), 5L);
}

TEST_CASE(a_table_written_within_the_settling_time_is_read_again) {
  // The rewrite may fall in the tick of the first write: the same size,
  // times and inode. The pass that read the first bytes is not trusted.
  WithTable dir;
  // The default settling time, not 0 as above: a pass this soon after the write must not be reused
  // by the next check, and no sleep separates the two writes.
  densora::slant::R12Table table;
  table.check();
  rewrite_keeping_mtime(dir, "R12.dat", broken_sample());
  CHECK_THROWS(table.check(), ErrorKind::value, "line 4");
}
