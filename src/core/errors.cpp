/*
 * Builds the messages of the model's failures and throws each as an Error whose kind tells callers
 * what went wrong.
 */
#include "core/errors.hpp"

#include <cerrno>
#include <cstring>

namespace densora {

void throw_value(const std::string& message) {
  throw Error(ErrorKind::value, message);
}

void throw_file_error(const std::string& path, int errnum, const char* action) {
  std::string msg = "cannot ";
  msg += action;
  msg += " data file \"" + path + "\": ";
  msg += std::strerror(errnum);
  // Only ENOENT becomes file_not_found; errnum travels with the error in either case.
  throw Error(errnum == ENOENT ? ErrorKind::file_not_found : ErrorKind::os, msg,
              errnum);
}

void throw_malformed(const std::string& path, long line,
                     const std::string& field, const std::string& what) {
  std::string msg = "malformed data file \"" + path + "\", line " +
                    std::to_string(line);
  if (!field.empty()) msg += ", " + field;
  msg += ": " + what;
  throw Error(ErrorKind::value, msg);
}

}  // namespace densora
