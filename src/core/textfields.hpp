// Fortran-style fixed-width and free-format text input, shared by every data
// file reader (CCIR coefficients, modip grid, solar activity table, maps).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace densora::text {

// Real field read with an Ew.d / Fw.d edit: blanks anywhere are ignored, an
// all-blank field is 0, a field with a decimal point is taken as written
// (optional exponent: E, D, or a bare signed exponent as in "1.5-03"), a field
// without one has its last `decimals` digits taken as the fraction.
// Returns false when the field is not a number.
bool read_real_field(std::string_view field, int decimals, double& out);

// Integer field read with an Iw edit: blanks ignored, all blank is 0.
// Returns false when the field is not an integer or does not fit in 32 bits.
bool read_int_field(std::string_view field, int& out);

// Field `index` (0-based) of width `width` in `line`; a line that ends early
// yields the blank-padded remainder (possibly empty).
std::string_view fixed_field(std::string_view line, std::size_t index,
                             std::size_t width);

// Free-format (list-directed) items of one line: separated by blanks, tabs
// and commas.
std::vector<std::string_view> free_items(std::string_view line);

// A free-format real (digits, sign, decimal point, E or D exponent).
bool read_free_real(std::string_view item, double& out);
// A free-format integer (optional sign, digits), within 32 bits.
bool read_free_int(std::string_view item, int& out);

// Sequential reading of a text file by lines, counting lines from 1. Each
// format bounds its lines (`max_line` characters, line end excluded; no line
// of the model's files comes near the default) and the bytes read from its
// file (`max_bytes`); beyond either the reader stops with
// a ValueError naming the file and the line, so that a file linked to
// /dev/zero or a runaway file fails at once instead of filling the memory.
// Throws the typed file errors of errors.hpp when the file cannot be opened
// or read; an interrupted open or read is retried unless the caller's
// interrupt check asks to stop. Line ends (LF, CRLF) are stripped.
class LineReader {
 public:
  static constexpr std::size_t any_line = 1 << 16;
  static constexpr std::uint64_t any_size = ~std::uint64_t{0};
  explicit LineReader(const std::string& path, std::size_t max_line = any_line,
                      std::uint64_t max_bytes = any_size);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Next line into `line`; false at the end of the file.
  bool next(std::string& line);
  // Number of the line last returned (0 before the first).
  long line_number() const { return line_no_; }
  const std::string& path() const { return path_; }

 private:
  bool fill();

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::size_t max_line_;
  std::uint64_t max_bytes_, consumed_ = 0;
  long line_no_ = 0;
};

// An offending token as quoted in a message: the whole token when short,
// otherwise its first characters and its length.
std::string quoted(std::string_view token);

// Trailing blanks of a fixed-length name are not part of it.
std::string trim_right(std::string_view s);

}  // namespace densora::text
