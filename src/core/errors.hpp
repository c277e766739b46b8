// Typed failures of the model. The binding maps them to Python exceptions:
// value -> ValueError, file_not_found -> FileNotFoundError, os -> OSError,
// eof -> EOFError. Interrupted is not an Error: nothing was wrong with the
// input.
#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace densora {

enum class ErrorKind { value, file_not_found, os, eof };

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, int errnum = 0)
      : std::runtime_error(message), kind_(kind), errnum_(errnum) {}
  ErrorKind kind() const noexcept { return kind_; }
  int errnum() const noexcept { return errnum_; }

 private:
  ErrorKind kind_;
  int errnum_;
};

// A loop stopped early because its interrupt poll asked it to; its outputs
// are partly written.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// A bad input value (argument out of range, rejected ray, ...).
[[noreturn]] void throw_value(const std::string& message);
// A file that could not be opened, read or written: FileNotFoundError for
// ENOENT, OSError otherwise. The message names the file and the cause.
[[noreturn]] void throw_file_error(const std::string& path, int errnum,
                                   const char* action = "open");
// A data file whose content is malformed; line counts physical lines from 1.
[[noreturn]] void throw_malformed(const std::string& path, long line,
                                  const std::string& field,
                                  const std::string& what);

}  // namespace densora
