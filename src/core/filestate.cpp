/*
 * Stats a file before and after it is read, and remembers that state so later calls can tell
 * whether the read still holds. A caller asks current, and on false calls begin, reads the file,
 * then passes the Reading to end, which alone can set trusted_.
 */
#include "core/filestate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace densora {

namespace {

#if defined(__APPLE__)
std::int64_t ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
#define DENSORA_MTIME(s) ns((s).st_mtimespec)
#define DENSORA_CTIME(s) ns((s).st_ctimespec)
#elif defined(_WIN32)
// Whole seconds only: the settling time covers the rest.
#define DENSORA_MTIME(s) (static_cast<std::int64_t>((s).st_mtime) * 1'000'000'000)
#define DENSORA_CTIME(s) (static_cast<std::int64_t>((s).st_ctime) * 1'000'000'000)
#else
std::int64_t ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
#define DENSORA_MTIME(s) ns((s).st_mtim)
#define DENSORA_CTIME(s) ns((s).st_ctim)
#endif

}  // namespace

bool file_state(const std::string& path, FileState& out) {
  struct stat s;
  if (::stat(path.c_str(), &s) != 0) return false;
  out.dev = static_cast<std::uint64_t>(s.st_dev);
  out.ino = static_cast<std::uint64_t>(s.st_ino);
  out.size = static_cast<std::int64_t>(s.st_size);
  out.mtime_ns = DENSORA_MTIME(s);
  out.ctime_ns = DENSORA_CTIME(s);
  return true;
}

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool FileMemo::current(const std::string& path) const {
  // Paths compare as text, so another spelling of the same file counts as a miss.
  if (!trusted_ || path != path_) return false;
  FileState now;
  return file_state(path, now) && now == state_;
}

FileMemo::Reading FileMemo::begin(const std::string& path) {
  // Cleared first, so a read that fails and never reaches end leaves current false.
  trusted_ = false;
  ++reads_;
  Reading r;
  r.path = path;
  r.start_ns = wall_clock_ns();
  r.known = file_state(path, r.before);
  return r;
}

void FileMemo::end(const Reading& r) {
  FileState after;
  if (!r.known || !file_state(r.path, after) || !(after == r.before)) return;
  // With the default 2 s settling time, a file changed at 10.0 s is rejected for a read begun at
  // 11.5 s (10.0 > 9.5) but accepted at 12.0 s.
  const std::int64_t changed = std::max(after.mtime_ns, after.ctime_ns);
  // A time ahead of the clock (another machine's, say) never settles.
  if (changed > r.start_ns - settle_ns_) return;
  trusted_ = true;
  path_ = r.path;
  state_ = after;
}

}  // namespace densora
