// Date, time and solar activity of a slant computation: interactive modes
// that prompt and read the answers, and the program mode (k = 4) that only
// checks the values given, expands a two-digit year, limits the flux to 193
// units and derives the sunspot number from it.
#pragma once
#include "core/filestate.hpp"
#include "core/messages.hpp"

namespace densora::slant {

// Modes 1..8 (see the prompts in the source); any other k sets year 1990,
// day 15, time 0. Every call first reads through the solar activity table
// "R12.dat" in the working directory (FileNotFoundError / OSError when it
// cannot be opened, ValueError naming the line when a record does not start
// with an integer). In the prompting modes invalid answers are asked again;
// an answer that is not a number raises ValueError, the end of input
// EOFError. In the modes without a prompt a failed check writes its lines
// once and raises ValueError. A flux above 193 writes two warning lines and
// becomes 193; r12 follows from the limited flux.
//
// With `table`, the table pass is skipped while the file stays as it was at
// the last pass that found it sound (FileMemo decides); nothing read from
// it enters a result.
class R12Table;
void dat_t_sa(MessageSink& out, LineSource& in, int k, int& iyr, int& mth,
              int& nday, double& tt, double& r12, double& flx,
              R12Table* table = nullptr);

// The table pass alone: the first item of every record, as an integer.
void read_r12_table(const char* path = "R12.dat");

// The table pass, once per state of the file.
class R12Table {
 public:
  explicit R12Table(std::int64_t settle_ns = FileMemo::default_settle_ns)
      : memo_(settle_ns) {}
  // read_r12_table, unless `path` is unchanged since it last passed.
  void check(const char* path = "R12.dat");
  // Passes over the file so far.
  long passes() const { return memo_.reads(); }

 private:
  FileMemo memo_;
};

}  // namespace densora::slant
