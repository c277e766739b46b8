// The labelled header line of an assimilated map file, parsed directly and
// through the file. A header that parses has at least one row and two
// columns; anything else is a typed error naming the file and line 1.
#include <cstdlib>
#include <string>

#include "assimilated/point/mapfiles.hpp"
#include "core/errors.hpp"
#include "fuzz_common.hpp"

using namespace densora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  try {
    assim::MapHeader h = assim::parse_header_line(line, "header");
    if (h.maxindlat < 1 || h.maxindlon < 2) std::abort();
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::value) std::abort();
    if (std::string(e.what()).find("\"header\", line 1") == std::string::npos)
      std::abort();
  }

  // Through the file: the first line is the header (a line end cuts it).
  const std::string path = fuzz::write_file("map.dat", data, size);
  if (path.size() > static_cast<size_t>(assim::path_len)) std::abort();
  NullSink sink;
  assim::MapReport rep(sink);
  assim::MapHeader h;
  try {
    if (!assim::read_header(path, rep, h)) std::abort();  // the file exists
    if (h.maxindlat < 1 || h.maxindlon < 2) std::abort();
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::value) std::abort();
  }
  return 0;
}
