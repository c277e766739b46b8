/*
 * Builds the blank-padded map names of an epoch, reads the labelled header of a map, and
 * interpolates a value at a position from the body. Lookups go through read_cell, which reopens
 * the file and reads it row by row up to the needed cell; no map data is kept between calls. A
 * file that cannot be opened is noted in a MapReport and the lookup yields NaN, so a caller can
 * finish and then call raise_if_failed. A header or body with bad content throws at once instead.
 * The header has to be parsed and narrowed to MapHeader32 before a lookup, since the lookups take
 * the geometry from there.
 */
#include "assimilated/point/mapfiles.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "core/errors.hpp"

namespace densora::assim {

namespace {

// The header is examined only within its first characters.
constexpr std::size_t header_width = 250;

// The text is searched for verbatim, with its commas and blanks, so a header that spaces its
// labels differently is rejected.
struct Label {
  const char* text;
  const char* name;   // for messages
  std::size_t width;  // characters parsed from the value text
  bool integer;
};

// In the order they must appear; the value of each runs up to the next.
constexpr Label labels[8] = {
    {"minLat_degN =", "minLat_degN", 5, false},
    {", maxLat_degN =", "maxLat_degN", 5, false},
    {", minLon_degE =", "minLon_degE", 6, false},
    {", maxLon_degE =", "maxLon_degE", 5, false},
    {", stepLat_deg =", "stepLat_deg", 5, false},
    {", stepLon_deg =", "stepLon_deg", 5, false},
    {", Size: Lat.=", "Size: Lat.", 3, true},
    {"Px,  Lon.=", "Lon.", 3, true},
};
// The column count is taken from the four characters after its label.
constexpr std::size_t last_value_span = 4;

}  // namespace

// For example 7 in width 3 gives "007", while 1234 or -7 in width 3 gives "***". The result is
// exactly `width` characters in each case, which keeps the length of the file names constant.
std::string fixed_int(int value, int width) {
  std::string digits = value < 0 ? std::string() : std::to_string(value);
  if (value < 0 || digits.size() > static_cast<std::size_t>(width))
    return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - digits.size(), '0') +
         digits;
}

std::string map_directory() {
  const char* env = std::getenv("DENSORA_MAPDIR");
  // An empty value is handled like an unset one, which also keeps dir.back() below from running on
  // an empty string.
  if (!env || !*env) return std::string();
  std::string dir(env);
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string padded_path(std::string_view path, const char* what) {
  // The length is checked first because the resize below would silently cut a longer path.
  if (path.size() > static_cast<std::size_t>(path_len))
    throw_value(std::string(what) + " \"" + std::string(path) + "\" has " +
                std::to_string(path.size()) + " characters, more than the " +
                std::to_string(path_len) + " of a map path");
  std::string p(path);
  p.resize(path_len, ' ');
  return p;
}

// The names put the year before the day although the parameters come the other way round: idoy 7,
// iyear 2015, ihour 3, iminute 5 gives "2015-007-03-05.dat".
void path2hmf2fof2(int idoy, int iyear, int ihour, int iminute,
                   std::string& pathhmf2, std::string& pathfof2) {
  const std::string dir = map_directory();
  const std::string stamp = fixed_int(iyear, 4) + "-" + fixed_int(idoy, 3) +
                            "-" + fixed_int(ihour, 2) + "-" +
                            fixed_int(iminute, 2) + ".dat";
  // Both are built before either is stored: a failure changes nothing.
  std::string hm = padded_path(dir + "hmF2_assim_IS_SCM_" + stamp,
                               "map path (DENSORA_MAPDIR too long)");
  std::string fo = padded_path(dir + "foF2_assim_IS_SCM_" + stamp,
                               "map path (DENSORA_MAPDIR too long)");
  pathhmf2 = std::move(hm);
  pathfof2 = std::move(fo);
}

void MapReport::open_failed(std::string_view path130, const std::string& name,
                            int errnum) {
  // Cutting and then padding makes the shown path exactly path_len characters, whatever length was
  // passed.
  std::string shown(path130.substr(0, path_len));
  shown.resize(path_len, ' ');
  sink_->line(" Fehler beim Oeffnen der Datei" + shown);
  // Only the first failure is stored for the later exception; further ones just write their line.
  if (!failed_) {
    failed_ = true;
    name_ = name;
    errnum_ = errnum;
  }
}

void MapReport::raise_if_failed() const {
  // A stored error number of 0 is replaced by ENOENT, so the exception always carries a real error
  // code.
  if (failed_) throw_file_error(name_, errnum_ ? errnum_ : ENOENT, "open");
}

bool open_map(std::optional<text::LineReader>& reader, std::string_view path130,
              MapReport& rep) {
  // The padding blanks are not part of the file name on disk; the padded form is kept for the
  // message line.
  const std::string name = text::trim_right(path130);
  // A directory opens for reading on this system but is no map file.
  struct stat st;
  if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    rep.open_failed(path130, name, EISDIR);
    return false;
  }
  try {
    // The reader is built inside the caller's optional, so it stays open after the return and is
    // closed when the caller's optional goes away.
    reader.emplace(name, map_line_max);
  } catch (const Error& e) {
    // Only failures to find or open the file become a report; an error of another kind passes
    // through to the caller.
    if (e.kind() != ErrorKind::file_not_found && e.kind() != ErrorKind::os)
      throw;
    rep.open_failed(path130, name, e.errnum());
    return false;
  }
  return true;
}

// Works in two passes: the first locates all eight labels and checks their order, the second cuts
// the values out between them. The second relies on the first having succeeded.
MapHeader parse_header_line(std::string_view line, const std::string& path) {
  line = line.substr(0, header_width);
  std::size_t start[8], end[8];
  for (int k = 0; k < 8; ++k) {
    // Each search starts at the beginning of the line, not after the previous label, so a
    // misplaced label is found here and then rejected by the order check.
    std::size_t at = line.find(labels[k].text);
    if (at == std::string_view::npos)
      throw_malformed(path, 1, labels[k].name,
                      std::string("header label \"") + labels[k].text +
                          "\" not found in its first 250 characters");
    start[k] = at;
    end[k] = at + std::char_traits<char>::length(labels[k].text);
    // This also guarantees that start[k + 1] - end[k] below cannot wrap around as an unsigned
    // difference.
    if (k > 0 && start[k] < end[k - 1])
      throw_malformed(path, 1, labels[k].name,
                      std::string("header label \"") + labels[k].text +
                          "\" is out of order");
  }
  double real[6];
  int count[2];
  for (int k = 0; k < 8; ++k) {
    // In "minLat_degN =-15.0, maxLat_degN =" the first value text is "-15.0". The last label has
    // no successor, hence its fixed span.
    std::string_view value =
        k < 7 ? line.substr(end[k], start[k + 1] - end[k])
              : line.substr(end[k], last_value_span);
    std::string_view field = text::fixed_field(value, 0, labels[k].width);
    // Labels 0 to 5 fill real[0..5]; the two integer labels, 6 and 7, fill count[0] and count[1].
    bool ok = labels[k].integer ? text::read_int_field(field, count[k - 6])
                                : text::read_real_field(field, 2, real[k]);
    if (!ok)
      throw_malformed(path, 1, labels[k].name,
                      "unreadable number \"" + std::string(field) + "\"");
  }
  MapHeader h;
  h.minlat = real[0];
  h.maxlat = real[1];
  h.minlon = real[2];
  h.maxlon = real[3];
  h.steplat = real[4];
  h.steplon = real[5];
  h.maxindlat = count[0];
  h.maxindlon = count[1];
  // One row is enough because read_cell repeats the last row when there is no next one.
  if (h.maxindlat < 1)
    throw_malformed(path, 1, "Size: Lat.",
                    "a map needs at least one row, the header gives " +
                        std::to_string(h.maxindlat));
  if (h.maxindlon < 2)
    throw_malformed(path, 1, "Lon.",
                    "a map needs at least two columns, the header gives " +
                        std::to_string(h.maxindlon));
  return h;
}

bool read_header(std::string_view path130, MapReport& rep, MapHeader& out) {
  std::optional<text::LineReader> r;
  if (!open_map(r, path130, rep)) return false;
  std::string line;
  if (!r->next(line)) throw_malformed(r->path(), 1, "", "no header line");
  // The assignment happens after parsing has succeeded, so `out` is also unchanged when the header
  // is malformed and an exception is thrown.
  out = parse_header_line(line, r->path());
  return true;
}

double body_value(std::string_view line, std::size_t m, const std::string& path,
                  long line_no) {
  std::string_view field = text::fixed_field(line, m, body_width);
  double v;
  // The message counts fields from 1, so m = 2 is reported as "field 3".
  if (!text::read_real_field(field, body_decimals, v))
    throw_malformed(path, line_no, "field " + std::to_string(m + 1),
                    "unreadable number \"" + std::string(field) + "\"");
  return v;
}

// Converting a double outside the float range is undefined in C++, so both limits are tested
// before the cast. NaN fails both comparisons and reaches the cast.
float to_f32(double x) {
  constexpr double fmax = std::numeric_limits<float>::max();
  if (x > fmax) return std::numeric_limits<float>::infinity();
  if (x < -fmax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);  // NaN stays NaN
}

MapHeader32 to_f32(const MapHeader& h) {
  MapHeader32 g;
  g.maxindlat = h.maxindlat;
  g.maxindlon = h.maxindlon;
  g.maxlat = to_f32(h.maxlat);
  g.minlat = to_f32(h.minlat);
  g.steplat = to_f32(h.steplat);
  g.maxlon = to_f32(h.maxlon);
  g.minlon = to_f32(h.minlon);
  g.steplon = to_f32(h.steplon);
  return g;
}

namespace {

// The first digit is the row and the second the column: v01 is the next longitude in the same row,
// v10 the next latitude in the same column.
struct Corners {
  double v00, v01, v10, v11;  // (row, column) offsets within the cell
  double p, q;                // fractions along longitude and latitude
};

// Reads the cell around (alat, along) from the file. False when the file
// cannot be opened or the position is outside the map and its bands.
bool read_cell(double alat, double along, const MapHeader32& g,
               std::string_view path130, MapReport& rep, Corners& c) {
  std::optional<text::LineReader> r;
  // The file is opened before the position is tested, so an unopenable map is reported even for a
  // position outside it.
  if (!open_map(r, path130, rep)) return false;
  // The argument is the position in steps from the first node: latitude 31.25 with minlat 30 and
  // steplat 0.5 gives 2.5.
  const int i0 = cell_index((alat - double(g.minlat)) / double(g.steplat),
                            g.maxindlat);
  const int j0 = cell_index((along - double(g.minlon)) / double(g.steplon),
                            g.maxindlon);
  if (i0 < 0 || j0 < 0) return false;

  const std::string& path = r->path();
  std::string line;
  // The header line is only skipped here; the geometry comes from g.
  if (!r->next(line)) throw_malformed(path, 1, "", "no header line");
  // Runs i0 + 1 times, so i0 = 2 reads rows 0, 1 and 2 and leaves row 2 in `line`.
  for (int k = 0; k <= i0; ++k)
    if (!r->next(line))
      throw_malformed(path, r->line_number() + 1, "",
                      "the body ends before row " + std::to_string(i0 + 1));
  // In the last row or column there is no neighbour, so the edge value is repeated and the
  // interpolation is constant in that direction.
  const bool more_rows = i0 + 1 < g.maxindlat;
  const bool more_cols = j0 + 1 < g.maxindlon;
  const std::size_t j = static_cast<std::size_t>(j0);
  c.v00 = body_value(line, j, path, r->line_number());
  c.v01 = more_cols ? body_value(line, j + 1, path, r->line_number()) : c.v00;
  c.v10 = c.v00;
  c.v11 = c.v01;
  if (more_rows) {
    // This overwrites `line`, so both values of row i0 must have been taken before it.
    if (!r->next(line))
      throw_malformed(path, r->line_number() + 1, "",
                      "the body ends before row " + std::to_string(i0 + 2));
    c.v10 = body_value(line, j, path, r->line_number());
    c.v11 = more_cols ? body_value(line, j + 1, path, r->line_number()) : c.v10;
  }

  // Node coordinates in the 4-byte arithmetic of the geometry.
  float nlat = static_cast<float>(i0) * g.steplat;
  nlat = nlat + g.minlat;
  float nlon = static_cast<float>(j0) * g.steplon;
  nlon = nlon + g.minlon;
  // With minlon -10, steplon 1 and j0 = 13 the node is at 3, and longitude 3.25 gives p = 0.25.
  c.p = (along - double(nlon)) / double(g.steplon);
  c.q = (alat - double(nlat)) / double(g.steplat);
  return true;
}

}  // namespace

double readfof2(double alat, double along, const MapHeader32& g,
                std::string_view path130, MapReport& rep) {
  Corners c;
  if (!read_cell(alat, along, g, path130, rep, c)) return no_value;
  return bilinear(c.p, c.q, c.v00, c.v01, c.v10, c.v11);
}

double readhmf2(double alat, double along, const MapHeader32& g,
                std::string_view path130, MapReport& rep) {
  Corners c;
  // The cell is read and its fractions are formed as for foF2; only the results are narrowed, just
  // before the interpolation.
  if (!read_cell(alat, along, g, path130, rep, c)) return no_value;
  // The peak height is interpolated in 4-byte arithmetic.
  return static_cast<double>(bilinear(to_f32(c.p), to_f32(c.q), to_f32(c.v00),
                                      to_f32(c.v01), to_f32(c.v10),
                                      to_f32(c.v11)));
}

}  // namespace densora::assim
