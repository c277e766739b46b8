// What the two assimilated-map modules share: the map paths of an epoch and
// the reading of a map header, declared once.
#pragma once
#include <string>
#include <string_view>

#include "assimilated/point/mapfiles.hpp"
#include "binding/frame/table.hpp"
#include "core/messages.hpp"

namespace densora::binding::map_routines {

constexpr int L = assim::path_len;

// The header of the map named by a blank-padded path; after the message
// line, FileNotFoundError (or OSError) when it cannot be opened.
inline assim::MapHeader header(std::string_view path, MessageSink& sink) {
  assim::MapReport rep(sink);
  assim::MapHeader h;
  if (!assim::read_header(path, rep, h)) rep.raise_if_failed();
  return h;
}

// The eight values of a header (as read, or in their 4-byte form) into a
// routine's arguments.
template <class Header>
void unpack(const Header& h, int& maxindlat, int& maxindlon, double& maxlat, double& minlat,
            double& steplat, double& maxlon, double& minlon, double& steplon) {
  maxindlat = h.maxindlat;
  maxindlon = h.maxindlon;
  maxlat = h.maxlat;
  minlat = h.minlat;
  steplat = h.steplat;
  maxlon = h.maxlon;
  minlon = h.minlon;
  steplon = h.steplon;
}

namespace adapt {
// The paths are written into the caller's text buffers.
inline void path2hmf2fof2(int idoy, int iyear, int ihour, int iminute, char* pathhmf2,
                          char* pathfof2) {
  std::string hm, fo;
  assim::path2hmf2fof2(idoy, iyear, ihour, iminute, hm, fo);
  hm.copy(pathhmf2, L);
  fo.copy(pathfof2, L);
}
}  // namespace adapt

inline RoutineSpec path2hmf2fof2() {
  return routine<&adapt::path2hmf2fof2>("path2hmf2fof2", i32("idoy"), i32("iyear"),
                                        i32("ihour"), i32("iminute"), text<L>("pathhmf2"),
                                        text<L>("pathfof2"));
}

}  // namespace densora::binding::map_routines
