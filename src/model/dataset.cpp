/*
 * Builds the immutable data set that a model evaluates from, either from a directory of
 * coefficient files or from a saved byte string, and can derive a copy with in-memory peak maps.
 * The saved form has no field names, so to_bytes and from_bytes must write and read the same
 * fields in the same order. Map axes given by a caller pass through axis_step, which checks them
 * and finds their step, before any map value is copied. The lookups on PeakMaps then turn a
 * position into grid indices with that step, and read_map produces axes of the same form from a
 * map file.
 */
#include "model/dataset.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "assimilated/point/mapfiles.hpp"
#include "core/errors.hpp"
#include "core/mapgrid.hpp"
#include "core/textfields.hpp"

namespace densora::model {

namespace {

std::string join(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Runs a reader; a missing file is noted instead of thrown.
template <class Read>
void read_or_note(const std::string& path, std::vector<std::string>& missing,
                  Read read) {
  // Only a missing file is held back, so that load can go on and name all of them together; any
  // other error, such as a malformed line, leaves at once.
  try {
    read();
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::file_not_found) throw;
    missing.push_back(path);
  }
}

// The byte state: a tag, the layout version, a byte-order mark, then the
// arrays in native doubles.
constexpr char state_tag[8] = {'D', 'E', 'N', 'S', 'O', 'R', 'A', 'D'};
constexpr std::uint32_t state_version = 1;
// Four different bytes, so a reader of the opposite byte order would see 0x04030201 instead.
constexpr std::uint32_t order_mark = 0x01020304u;

class Writer {
 public:
  template <class T>
  void put(const T& v) { put_raw(&v, sizeof v); }
  // Copies the object's memory as it stands, so it suits only plain data without pointers.
  void put_raw(const void* p, std::size_t n) {
    out.append(static_cast<const char*>(p), n);
  }
  std::string out;
};

// Reads the fields in sequence from a view it does not own; the bytes must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class T>
  T get() {
    T v;
    get_raw(&v, sizeof v);
    return v;
  }
  void get_raw(void* p, std::size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap; comparing with what is left also
    // avoids the overflow that pos_ + n could have for a huge n.
    if (in_.size() - pos_ < n) bad("it ends early");
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
  }
  bool done() const { return pos_ == in_.size(); }
  [[noreturn]] static void bad(const char* why) {
    throw_value(std::string("not a saved Densora data set: ") + why);
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

std::shared_ptr<const DataSet> DataSet::load(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) {
    // Saved first, because building the message below may change errno.
    const int e = errno ? errno : ENOENT;
    throw Error(e == ENOENT ? ErrorKind::file_not_found : ErrorKind::os,
                "cannot open data directory \"" + directory + "\": " +
                    std::strerror(e), e);
  }
  if (!S_ISDIR(st.st_mode))
    throw Error(ErrorKind::os, "data directory \"" + directory +
                                   "\" is not a directory: " +
                                   std::strerror(ENOTDIR), ENOTDIR);
  auto d = std::make_shared<DataSet>();
  d->directory_ = directory;
  std::vector<std::string> missing;
  const std::string modip_path = join(directory, "modip.asc");
  read_or_note(modip_path, missing, [&] { modin(modip_path, d->modip_.v); });
  for (int m = 1; m <= 12; ++m) {
    char name[16];
    // Month 1 is read from ccir11.asc and month 12 from ccir22.asc.
    std::snprintf(name, sizeof name, "ccir%02d.asc", m + 10);
    const std::string path = join(directory, name);
    Month& mo = d->months_[m - 1];
    read_or_note(path, missing, [&] { read_ccir_file(path, mo.f2, mo.fm3); });
  }
  // Checked only after all thirteen files were tried; two absent ones give: missing data files:
  // "a", "b".
  if (!missing.empty()) {
    std::string msg = missing.size() == 1 ? "missing data file: "
                                          : "missing data files: ";
    for (std::size_t i = 0; i < missing.size(); ++i)
      msg += (i ? ", \"" : "\"") + missing[i] + "\"";
    throw Error(ErrorKind::file_not_found, msg, ENOENT);
  }
  return d;
}

std::string DataSet::to_bytes() const {
  Writer w;
  w.put_raw(state_tag, sizeof state_tag);
  w.put(state_version);
  w.put(order_mark);
  w.put_raw(modip_.v, sizeof modip_.v);
  // A Month is two arrays of doubles, written whole; changing its members or their order changes
  // the layout and calls for a new state_version.
  for (const Month& m : months_) w.put_raw(&m, sizeof m);
  const std::uint64_t n = directory_.size();
  w.put(n);
  w.put_raw(directory_.data(), directory_.size());
  // 1: maps, NaN outside them; 2: maps, the model's own peak outside.
  const std::uint8_t has_maps = maps_ ? (maps_->climatology_outside ? 2 : 1) : 0;
  w.put(has_maps);
  if (maps_) {
    const PeakMaps& p = *maps_;
    // Widened to 64 bits so that the layout does not depend on the size of std::size_t.
    w.put(static_cast<std::uint64_t>(p.nlat));
    w.put(static_cast<std::uint64_t>(p.nlon));
    w.put(p.minlat);
    w.put(p.steplat);
    w.put(p.minlon);
    w.put(p.steplon);
    w.put_raw(p.fof2.data(), p.fof2.size() * sizeof(double));
    w.put_raw(p.hmf2.data(), p.hmf2.size() * sizeof(double));
  }
  // A member of a local object is not moved implicitly on return; without std::move the whole
  // buffer would be copied.
  return std::move(w.out);
}

std::shared_ptr<const DataSet> DataSet::from_bytes(std::string_view bytes) {
  Reader r(bytes);
  char tag[sizeof state_tag];
  r.get_raw(tag, sizeof tag);
  if (std::memcmp(tag, state_tag, sizeof tag) != 0) Reader::bad("wrong tag");
  if (r.get<std::uint32_t>() != state_version) Reader::bad("unknown version");
  if (r.get<std::uint32_t>() != order_mark)
    Reader::bad("saved on a machine of another byte order");
  auto d = std::make_shared<DataSet>();
  r.get_raw(d->modip_.v, sizeof d->modip_.v);
  for (Month& m : d->months_) r.get_raw(&m, sizeof m);
  const auto n = r.get<std::uint64_t>();
  // Tested before the resize, so a damaged length is reported as a ValueError instead of asking
  // for a huge allocation.
  if (n > bytes.size()) Reader::bad("it ends early");
  d->directory_.resize(static_cast<std::size_t>(n));
  r.get_raw(&d->directory_[0], d->directory_.size());
  const auto has_maps = r.get<std::uint8_t>();
  if (has_maps > 2) Reader::bad("bad map flag");
  if (has_maps) {
    auto p = std::make_shared<PeakMaps>();
    p->climatology_outside = has_maps == 2;
    const auto nlat = r.get<std::uint64_t>();
    const auto nlon = r.get<std::uint64_t>();
    // Both maps must fit in what is left before anything is allocated.
    constexpr std::uint64_t most = std::numeric_limits<int>::max();
    // Each count is at most the largest int, so the product stays below 2^62 and cannot wrap. A
    // node takes 16 bytes, one double in each map: an input of 1600 bytes allows at most 100
    // nodes. The bound uses the whole input's length; get_raw still checks the exact remainder.
    if (nlat < 2 || nlon < 2 || nlat > most || nlon > most ||
        nlat > bytes.size() || nlon > bytes.size() ||
        nlat * nlon > bytes.size() / (2 * sizeof(double)))
      Reader::bad("bad map size");
    p->nlat = static_cast<std::size_t>(nlat);
    p->nlon = static_cast<std::size_t>(nlon);
    p->minlat = r.get<double>();
    p->steplat = r.get<double>();
    p->minlon = r.get<double>();
    p->steplon = r.get<double>();
    p->fof2.resize(p->nlat * p->nlon);
    p->hmf2.resize(p->nlat * p->nlon);
    r.get_raw(p->fof2.data(), p->fof2.size() * sizeof(double));
    r.get_raw(p->hmf2.data(), p->hmf2.size() * sizeof(double));
    d->maps_ = std::move(p);
  }
  if (!r.done()) Reader::bad("extra bytes at its end");
  return d;
}

// Tries for a step that reproduces every node bit for bit, and falls back to the mean spacing if
// the nodes are even to within rounding.
double axis_step(const double* x, std::size_t n, std::ptrdiff_t stride,
                 const char* what) {
  const std::string name(what);
  if (n < 2)
    throw_value(name + " must have at least two values, got " +
                std::to_string(n));
  auto at = [&](std::size_t i) { return x[static_cast<std::ptrdiff_t>(i) * stride]; };
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(at(i)))
      throw_value(name + "[" + std::to_string(i) + "] is not finite");
    // Written as a negated "greater than", so equal neighbours are refused too, and the mean
    // spacing below is positive.
    if (i > 0 && !(at(i) > at(i - 1)))
      throw_value(name + " must be ascending; " + name + "[" +
                  std::to_string(i) + "] does not exceed " + name + "[" +
                  std::to_string(i - 1) + "]");
  }
  const double first = at(0);
  // n nodes have n - 1 gaps: 0, 2.5, 5 gives 5 / 2 = 2.5.
  const double mean = (at(n - 1) - first) / static_cast<double>(n - 1);
  auto exact = [&](double s) {
    for (std::size_t i = 1; i < n; ++i)
      if (static_cast<double>(i) * s + first != at(i)) return false;
    return true;
  };
  // The nodes of a map file are i * step + first: find that step's bits
  // among the doubles next to the mean spacing.
  double lo = mean, hi = mean;
  // Starts at the mean itself, then moves outwards one double at a time on both sides, up to 64
  // each way, so the closest fitting step wins.
  for (int k = 0; k <= 64; ++k) {
    if (exact(lo)) return lo;
    if (exact(hi)) return hi;
    lo = std::nextafter(lo, -INFINITY);
    hi = std::nextafter(hi, INFINITY);
  }
  // Otherwise the nodes must be evenly spaced to rounding.
  for (std::size_t i = 1; i < n; ++i) {
    const double want = static_cast<double>(i) * mean + first;
    // The tolerance follows the larger of the node and the step, so a node at 0 still has some
    // room: with a step of 2.5 it may be off by 2.5e-9, and the node at 90 by 9e-8.
    const double scale = std::fmax(std::fabs(want), std::fabs(mean));
    if (std::fabs(at(i) - want) > 1e-9 * scale)
      throw_value(name + " must be evenly spaced; " + name + "[" +
                  std::to_string(i) + "] is off the mean spacing");
  }
  return mean;
}

std::shared_ptr<const DataSet> DataSet::with_maps(
    const double* fof2, const double* hmf2, std::ptrdiff_t row_stride,
    std::ptrdiff_t col_stride, const double* lat, std::size_t nlat,
    std::ptrdiff_t lat_stride, const double* lon, std::size_t nlon,
    std::ptrdiff_t lon_stride, bool climatology_outside) const {
  // The lookups pass the node counts to cell_index as int.
  constexpr std::size_t most = std::numeric_limits<int>::max();
  if (nlat > most || nlon > most)
    throw_value("lat, lon: a map axis may have at most " +
                std::to_string(most) + " values");
  auto p = std::make_shared<PeakMaps>();
  // Must come before lat[0] and lon[0] are read: it refuses an axis with fewer than two values.
  p->steplat = axis_step(lat, nlat, lat_stride, "lat");
  p->steplon = axis_step(lon, nlon, lon_stride, "lon");
  p->nlat = nlat;
  p->nlon = nlon;
  p->minlat = lat[0];
  p->minlon = lon[0];
  p->climatology_outside = climatology_outside;
  p->fof2.resize(nlat * nlon);
  p->hmf2.resize(nlat * nlon);
  for (std::size_t i = 0; i < nlat; ++i)
    for (std::size_t j = 0; j < nlon; ++j) {
      // For 3 x 4 values, node (1, 2) is element 6 in row-major input (strides 4 and 1) and
      // element 7 in column-major input (strides 1 and 3); the copy is row-major either way.
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * row_stride +
                                static_cast<std::ptrdiff_t>(j) * col_stride;
      p->fof2[i * nlon + j] = fof2[at];
      p->hmf2[i * nlon + j] = hmf2[at];
    }
  // Copies the coefficients as well, so this data set stays unchanged for those who share it; maps
  // it already had are replaced in the copy.
  auto d = std::make_shared<DataSet>(*this);
  d->maps_ = std::move(p);
  return d;
}

double PeakMaps::map_longitude(double lon) const {
  const int n = static_cast<int>(nlon);
  // A longitude the cells already reach comes back with its bits unchanged; NaN and infinities
  // also return here, as no whole turn can bring them into range.
  if (cell_index((lon - minlon) / steplon, n) >= 0 || !std::isfinite(lon))
    return lon;
  // Into [minlon, minlon + 360), or the band of less than a step before the
  // first node.
  double w = lon - 360 * std::floor((lon - minlon) / 360);
  // With minlon 0 and a step of 5, a w of 358 is also tried as -2, index -0.4. The shift is made
  // only if cell_index refuses the first and accepts the second.
  if (cell_index((w - minlon) / steplon, n) < 0 &&
      cell_index((w - 360 - minlon) / steplon, n) >= 0)
    w -= 360;
  return w;
}

bool PeakMaps::covers(double lat, double lon) const {
  // The longitude is first mapped as for a lookup, so positions a whole turn apart can match the
  // same cells.
  return cell_index((lat - minlat) / steplat, static_cast<int>(nlat)) >= 0 &&
         cell_index((map_longitude(lon) - minlon) / steplon,
                    static_cast<int>(nlon)) >= 0;
}

MapFile read_map(const std::string& path) {
  text::LineReader in(path, assim::map_line_max);
  std::string line;
  if (!in.next(line)) throw_malformed(path, 1, "", "no header line");
  const assim::MapHeader h = assim::parse_header_line(line, path);
  MapFile m;
  m.nlat = static_cast<std::size_t>(h.maxindlat);
  m.nlon = static_cast<std::size_t>(h.maxindlon);
  m.values.resize(m.nlat * m.nlon);
  for (std::size_t i = 0; i < m.nlat; ++i) {
    // The reader is still at the last line it got, so the missing row is reported one line further
    // on.
    if (!in.next(line))
      throw_malformed(path, in.line_number() + 1, "",
                      "the body ends before row " + std::to_string(i + 1) +
                          " of " + std::to_string(m.nlat));
    // The map modules read the fields a short row lacks as 0; here a row
    // cut short (a truncated file) is refused.
    const std::size_t width = m.nlon * static_cast<std::size_t>(assim::body_width);
    // Only a shorter line is refused; a longer one passes, and just its first nlon fields are
    // taken.
    if (line.size() < width)
      throw_malformed(path, in.line_number(), "",
                      "row " + std::to_string(i + 1) + " is cut short: " +
                          std::to_string(line.size()) + " of the " +
                          std::to_string(width) + " characters of its " +
                          std::to_string(m.nlon) + " values");
    for (std::size_t j = 0; j < m.nlon; ++j)
      m.values[i * m.nlon + j] =
          assim::body_value(line, j, path, in.line_number());
  }
  // The nodes as the map modules place them.
  m.lat.resize(m.nlat);
  m.lon.resize(m.nlon);
  // Multiplied out instead of adding the step repeatedly, so rounding does not build up. It is the
  // expression axis_step tests, which lets with_maps recover an exact step from these axes.
  for (std::size_t i = 0; i < m.nlat; ++i)
    m.lat[i] = static_cast<double>(i) * h.steplat + h.minlat;
  for (std::size_t j = 0; j < m.nlon; ++j)
    m.lon[j] = static_cast<double>(j) * h.steplon + h.minlon;
  return m;
}

}  // namespace densora::model
