// The models fed by the assimilated maps, on the real map files: at a node,
// at the height of its hmF2, the density is the node's NmF2 (the other
// layers vanish at the F2 peak), and a failed call leaves a model that gives
// what a fresh one gives. The grid model reads its maps again only when
// their files change.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "assimilated/grid/ionosonde_grid.hpp"
#include "assimilated/point/ionosonde_point.hpp"
#include "check.hpp"

using namespace densora;
using namespace densora::assim;

namespace {

// The global epoch of the data: day 5 of 2015, 07:00 UT, nodes every 2.5
// degrees from -90 and -180.
constexpr int idoy = 5, iyear = 2015, ihour = 7, iminute = 0;
const char* const stamp = "2015-005-07-00";

// Node value (row i, column j, 1-based) of a map file, read here from its
// fixed-width body.
double node_value(const std::string& path, int i, int j) {
  std::ifstream in(path);
  std::string line;
  for (int k = 0; k <= i && std::getline(in, line);) ++k;
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::stod(line.substr(static_cast<std::size_t>(11 * (j - 1)), 11));
}

// DENSORA_MAPDIR for the life of the object, the previous value restored.
class MapDir {
 public:
  explicit MapDir(const std::string& dir) {
    if (const char* p = std::getenv("DENSORA_MAPDIR")) previous_ = p, had_ = true;
    setenv("DENSORA_MAPDIR", dir.c_str(), 1);
  }
  ~MapDir() {
    if (had_)
      setenv("DENSORA_MAPDIR", previous_.c_str(), 1);
    else
      unsetenv("DENSORA_MAPDIR");
  }
  MapDir(const MapDir&) = delete;
  MapDir& operator=(const MapDir&) = delete;

 private:
  std::string previous_;
  bool had_ = false;
};

struct Node {
  double lat, lon, fof2, hmf2;
};

Node node(int i, int j) {
  const std::string maps = check::data_dir() + "/maps/";
  return {-90.0 + 2.5 * (i - 1), -180.0 + 2.5 * (j - 1),
          node_value(maps + "foF2_assim_IS_SCM_" + stamp + ".dat", i, j),
          node_value(maps + "hmF2_assim_IS_SCM_" + stamp + ".dat", i, j)};
}

// A working directory with the modip grid (loaded by the driver).
struct ModipCwd : check::TempCwd {
  ModipCwd() { link(check::data_dir(), "modip.asc"); }
};

double grid_at(IonosondeGrid& g, const Node& n, double h, int month = 1) {
  std::vector<double> out(map_size, 0.0);
  const double last = g.gridcalculation(h, n.lat, n.lat, 2.5, n.lon, n.lon, 2.5, iyear, month,
                                        idoy, ihour, iminute, 7.0, 100.0, out.data());
  CHECK_EQ(out[0], last);
  return last;
}

}  // namespace

TEST_CASE(grid_density_at_a_nodes_peak_is_its_nmf2) {
  ModipCwd dir;
  MapDir maps(check::data_dir() + "/maps");
  check::Lines sink;
  auto g = std::make_unique<IonosondeGrid>(sink);
  for (const auto& ij : {std::pair{41, 81}, std::pair{13, 5}, std::pair{60, 140}}) {
    const Node n = node(ij.first, ij.second);
    CHECK(n.fof2 > 2.0 && n.fof2 < 14.0 && n.hmf2 > 250.0 && n.hmf2 < 400.0);
    CHECK_REL(grid_at(*g, n, n.hmf2), 1.24e10 * n.fof2 * n.fof2, 1e-14);
    // Above and below the peak, less.
    CHECK(grid_at(*g, n, n.hmf2 + 50) < grid_at(*g, n, n.hmf2));
    CHECK(grid_at(*g, n, n.hmf2 - 50) < grid_at(*g, n, n.hmf2));
  }
  CHECK(sink.lines.empty());
}

TEST_CASE(point_density_at_a_nodes_peak_is_its_nmf2) {
  // The point module interpolates hmF2 in 4-byte floats: the peak lies
  // within a float's rounding of the node value, where the density differs
  // from NmF2 only to second order.
  ModipCwd dir;
  MapDir maps(check::data_dir() + "/maps");
  check::Lines sink;
  auto p = std::make_unique<IonosondePoint>(sink);
  const Node n = node(41, 81);
  const double d = p->densoraionosonde(n.hmf2, n.lat, n.lon, 1, 100.0, 7.0, idoy, iyear, ihour,
                                       iminute);
  CHECK_REL(d, 1.24e10 * n.fof2 * n.fof2, 1e-9);
  CHECK(sink.lines.empty());
}

TEST_CASE(missing_maps_leave_the_grid_model_as_a_fresh_one) {
  ModipCwd dir;
  const Node n = node(41, 81);
  check::Lines sink;
  auto g = std::make_unique<IonosondeGrid>(sink);
  {
    MapDir empty(dir.path());
    std::vector<double> out(map_size, 0.0);
    CHECK_THROWS(g->gridcalculation(300.0, n.lat, n.lat, 2.5, n.lon, n.lon, 2.5, iyear, 1, idoy,
                                    ihour, iminute, 7.0, 100.0, out.data()),
                 ErrorKind::file_not_found, std::string("_assim_IS_SCM_") + stamp + ".dat");
    // The message line of the failed open comes first.
    CHECK(!sink.lines.empty() &&
          sink.lines[0].rfind(" Fehler beim Oeffnen der Datei" + dir.path() + "/", 0) == 0);
  }
  MapDir maps(check::data_dir() + "/maps");
  check::Lines fresh_sink;
  auto fresh = std::make_unique<IonosondeGrid>(fresh_sink);
  CHECK_EQ(grid_at(*g, n, 300.0), grid_at(*fresh, n, 300.0));
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The global grid at 300 km of the maps in DENSORA_MAPDIR.
std::vector<double> global_grid(IonosondeGrid& g) {
  std::vector<double> out(map_size, 0.0);
  g.gridcalculation(300.0, -90.0, 90.0, 2.5, -180.0, 180.0, 2.5, iyear, 1, idoy, ihour, iminute,
                    7.0, 100.0, out.data());
  return out;
}

}  // namespace

TEST_CASE(grid_maps_are_read_once_per_state_of_their_files) {
  ModipCwd dir;
  const std::string maps = check::data_dir() + "/maps/";
  const std::string hm = std::string("hmF2_assim_IS_SCM_") + stamp + ".dat";
  const std::string fo = std::string("foF2_assim_IS_SCM_") + stamp + ".dat";
  dir.write(fo, slurp(maps + fo));
  std::string body = slurp(maps + hm);
  dir.write(hm, body);
  MapDir here(dir.path());
  check::Lines sink;
  auto g = std::make_unique<IonosondeGrid>(sink);
  g->hmf2_file = FileMemo(0);  // a read counts as settled at once
  g->fof2_file = FileMemo(0);
  const std::vector<double> first = global_grid(*g);
  CHECK(global_grid(*g) == first);
  CHECK_EQ(g->hmf2_file.reads(), 1L);
  CHECK_EQ(g->fof2_file.reads(), 1L);

  // Node (41, 81) of the hmF2 map 20 km higher, at the same size and
  // modification time, past a tick of the file clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::size_t at = 0;
  for (int k = 0; k < 41; ++k) at = body.find('\n', at) + 1;
  at += 11 * 80;
  char field[16];
  std::snprintf(field, sizeof field, "%11.5f", std::stod(body.substr(at, 11)) + 20);
  body.replace(at, 11, field);
  struct stat before;
  CHECK(::stat(hm.c_str(), &before) == 0);
  dir.write(hm, body);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  CHECK(::utimensat(AT_FDCWD, hm.c_str(), times, 0) == 0);

  const std::vector<double> second = global_grid(*g);
  CHECK_EQ(g->hmf2_file.reads(), 2L);
  CHECK(second[map_at(41, 81)] != first[map_at(41, 81)]);
  CHECK_EQ(second[map_at(1, 1)], first[map_at(1, 1)]);
  check::Lines fresh_sink;
  auto fresh = std::make_unique<IonosondeGrid>(fresh_sink);
  CHECK(global_grid(*fresh) == second);
  CHECK(sink.lines.empty());
}
