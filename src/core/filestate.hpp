// Whether a file still holds the bytes read from it, without reading them
// again: its identity, size and times, taken before and after the read.
// File times tick coarsely (a few milliseconds, a second or two on some
// file systems), so a write soon after a read may leave them unchanged: a
// read is trusted only when the file had not changed for `settle_ns` before
// it began. Until then the file is read again each time, which also makes
// a rewrite of the same size within the same clock tick visible.
#pragma once
#include <cstdint>
#include <string>

namespace densora {

// Device, inode, size, and modification and status-change times (ns) of a
// file. The status-change time moves with every write and every change of
// the other times, and cannot be set back.
struct FileState {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = -1, mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileState& o) const {
    return dev == o.dev && ino == o.ino && size == o.size &&
           mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};

// The state of the file at `path`; false when it cannot be examined.
bool file_state(const std::string& path, FileState& out);

// The wall-clock time in ns, the clock of the file times.
std::int64_t wall_clock_ns();

// The last trusted full read of one file.
class FileMemo {
 public:
  static constexpr std::int64_t default_settle_ns = 2'000'000'000;
  explicit FileMemo(std::int64_t settle_ns = default_settle_ns)
      : settle_ns_(settle_ns) {}

  // What a read in progress needs: the path and its state before.
  struct Reading {
    std::string path;
    bool known = false;
    FileState before;
    std::int64_t start_ns = 0;
  };

  // Whether `path` is the file of the trusted read and unchanged since.
  bool current(const std::string& path) const;
  // Before a read of `path`: forgets the last read, takes the state.
  Reading begin(const std::string& path);
  // After a successful read: trusted when the state did not move during the
  // read and had settled before it.
  void end(const Reading& r);
  void forget() { trusted_ = false; }
  // Reads begun so far.
  long reads() const { return reads_; }

 private:
  std::int64_t settle_ns_;
  bool trusted_ = false;
  long reads_ = 0;
  std::string path_;
  FileState state_;
};

}  // namespace densora
