// Assimilated foF2 and hmF2 map files: their names from the epoch, the
// labelled header line, the fixed-width body rows, and the point lookup that
// re-reads a file for every value.
#pragma once
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/mapgrid.hpp"
#include "core/messages.hpp"
#include "core/textfields.hpp"

namespace densora::assim {

// Map paths are fixed texts of this many characters, blank padded.
constexpr int path_len = 130;
// Body fields: F11.5.
constexpr int body_width = 11;
constexpr int body_decimals = 5;
// The widest body row: 999 columns (a three-digit count) of 11 characters.
// What follows is ignored, but a line beyond 16384 characters is no map line.
constexpr std::size_t map_line_max = 16384;

// A value that could not be looked up.
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// An integer in an (Iw.w) edit: zero padded to `width` digits; a negative
// value or one with more digits becomes `width` asterisks.
std::string fixed_int(int value, int width);

// The directory of the maps: DENSORA_MAPDIR (read on every call) with a
// trailing '/' added when missing; unset or empty means the current working
// directory (an empty prefix).
std::string map_directory();

// Blank pads (never cuts) to path_len characters; ValueError naming `what`
// when the text does not fit.
std::string padded_path(std::string_view path, const char* what);

// Both map paths of an epoch, blank padded to path_len: day of year idoy
// (3 digits), year iyear (4), hour ihour and minute iminute (2 each) in the
// names, zero padded; a negative value or one with more digits shows as
// asterisks (fixed_int). ValueError (before anything else) when the map
// directory is too long for them.
void path2hmf2fof2(int idoy, int iyear, int ihour, int iminute,
                   std::string& pathhmf2, std::string& pathfof2);

// Map files that could not be opened during one evaluation. Every failed
// attempt writes its message line at once; the evaluation goes on with NaN
// values, and raise_if_failed then reports the first file.
class MapReport {
 public:
  explicit MapReport(MessageSink& sink) : sink_(&sink) {}
  // path130: the path as passed along the chain, trailing blanks included.
  void open_failed(std::string_view path130, const std::string& name,
                   int errnum);
  bool failed() const { return failed_; }
  // FileNotFoundError (or OSError) naming the first file that failed.
  void raise_if_failed() const;

 private:
  MessageSink* sink_;
  bool failed_ = false;
  std::string name_;
  int errnum_ = 0;
};

// Opens the map named by a blank-padded path. On failure: the message line,
// the failure noted in `rep`, and false.
bool open_map(std::optional<text::LineReader>& reader, std::string_view path130,
              MapReport& rep);

// The eight values of a header line, as parsed (unset ones NaN and 0): node
// counts along latitude and longitude, first and last node and step in
// degrees.
struct MapHeader {
  int maxindlat = 0;
  int maxindlon = 0;
  double maxlat = no_value, minlat = no_value, steplat = no_value;
  double maxlon = no_value, minlon = no_value, steplon = no_value;
};

// Parses header line 1 of `path` (first 250 characters). ValueError naming
// the file, line 1 and the label for a missing label, labels out of order,
// an unreadable number, fewer than one row or fewer than two columns.
MapHeader parse_header_line(std::string_view line, const std::string& path);

// Opens `path130` and parses its header; false after the message line when
// the file cannot be opened (`out` untouched then).
bool read_header(std::string_view path130, MapReport& rep, MapHeader& out);

// Value m (0-based) of a body line: F11.5, missing fields 0. ValueError
// naming file, line and field when it is not a number.
double body_value(std::string_view line, std::size_t m, const std::string& path,
                  long line_no);

// The cell rule of every map (core/mapgrid.hpp).
using densora::cell_index;
using densora::cell_number;

// Geometry of the point module: the reals are 4-byte floats.
struct MapHeader32 {
  int maxindlat = 0;
  int maxindlon = 0;
  float maxlat, minlat, steplat, maxlon, minlon, steplon;
};

// Rounds to a 4-byte float; beyond its range gives the signed infinity.
float to_f32(double x);
MapHeader32 to_f32(const MapHeader& h);

// Bilinear lookup at (alat, along) (degrees) in the map file named by
// `path130` with the header geometry g, reading the body up to the needed
// rows. foF2 runs the interpolation in 8-byte arithmetic, hmF2 in
// 4-byte arithmetic. NaN when the file cannot be opened (after the message)
// or the position lies outside the map and its bands.
double readfof2(double alat, double along, const MapHeader32& g,
                std::string_view path130, MapReport& rep);
double readhmf2(double alat, double along, const MapHeader32& g,
                std::string_view path130, MapReport& rep);

}  // namespace densora::assim
