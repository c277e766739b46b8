#include "slant/report.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#endif

#include "core/errors.hpp"
#include "core/parallel.hpp"

namespace densora::slant {

namespace {
std::string right(const std::string& s, int width) {
  const std::size_t w = static_cast<std::size_t>(width);
  if (s.size() > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}
}  // namespace

std::string height_field(double h, int width) {
  if (!std::isfinite(h)) return std::string(static_cast<std::size_t>(width), '*');
  double r = std::round(h);
  if (r == 0) r = 0;  // no "-0"
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return right(buf, width);
}

std::string content_field(double v) {
  if (std::isnan(v)) return right("NaN", 12);
  if (std::isinf(v)) return right(v > 0 ? "Infinity" : "-Infinity", 12);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return right(buf, 12);
}

namespace {

[[noreturn]] void report_error(const std::string& path, int e) {
  throw Error(ErrorKind::os, "cannot write report file \"" + path + "\": " +
                                 std::strerror(e), e);
}

// open(2), tried again when a signal interrupts it (a FIFO waiting for its
// reader) unless the signal's handler asked to stop.
int open_file(const char* path, int flags) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
    stop_if_interrupted();
  }
}

// Writes all of `text`; 0 or the errno of the failure.
int write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      stop_if_interrupted();
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

// Overwrites the file in place, cut to the new length after writing (for a
// regular file): a failure part way leaves a mixed file, so this serves only
// files that cannot be replaced.
void overwrite(const std::string& path, const std::string& text) {
  const int fd = open_file(path.c_str(), O_WRONLY | O_CREAT);
  if (fd < 0) report_error(path, errno);
  int e = 0;
  try {
    e = write_all(fd, text);
  } catch (...) {
    ::close(fd);
    throw;
  }
  struct stat st;
  if (e == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    e = errno;
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e != 0) report_error(path, e);
}

// Swaps two names atomically. Renaming the new file over the old one would
// do as well, but ext4 then starts writing the new file out at once (its
// guard against losing data in a crash), which costs about 200 us, as much
// as a short ray; swapping the names and removing the old file costs about
// 30 us. False where the system or file system cannot swap (the caller then
// renames).
bool exchange(const char* a, const char* b) {
#if defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
  return ::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
#elif defined(__APPLE__) && defined(RENAME_SWAP)
  return ::renamex_np(a, b, RENAME_SWAP) == 0;
#else
  (void)a;
  (void)b;
  errno = ENOSYS;
  return false;
#endif
}

std::atomic<unsigned> temp_serial{0};

}  // namespace

void write_report(const std::string& path, const std::string& text) {
  // The file now: where it really is, what it is, its mode and owner.
  std::string target = path;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) report_error(path, errno);
  if (exists && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    // A dangling link: writing through it creates the file it names.
    if (real == nullptr) return overwrite(path, text);
    target = real;
    std::free(real);
    if (::stat(target.c_str(), &st) != 0) return overwrite(path, text);
  }
  if (exists) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return overwrite(path, text);
    // The same refusal as writing in place would meet (permissions, a
    // read-only file system, an immutable file).
    const int probe = open_file(target.c_str(), O_WRONLY);
    if (probe < 0) report_error(path, errno);
    ::close(probe);
  }

  // The new report beside it, under a hidden name of this process.
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = target.substr(dir.size());
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "." + base + "." + std::to_string(::getpid()) + "." +
          std::to_string(temp_serial.fetch_add(1)) + ".tmp";
    fd = open_file(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int e = errno;
    if (exists && (e == EACCES || e == EPERM)) return overwrite(path, text);
    report_error(path, e);
  }
  auto discard = [&] {
    ::close(fd);
    ::unlink(tmp.c_str());
  };
  if (exists) {
    struct stat ts;
    if (::fstat(fd, &ts) != 0 ||
        ((ts.st_uid != st.st_uid || ts.st_gid != st.st_gid) &&
         ::fchown(fd, st.st_uid, st.st_gid) != 0) ||
        ::fchmod(fd, st.st_mode & 07777) != 0) {
      discard();
      return overwrite(path, text);
    }
  }
  int e = 0;
  try {
    e = write_all(fd, text);
  } catch (...) {
    discard();
    throw;
  }
  if (e != 0) {
    discard();
    report_error(path, e);
  }
  if (::close(fd) != 0 && errno != EINTR) {
    e = errno;
    ::unlink(tmp.c_str());
    report_error(path, e);
  }
  if (exists && exchange(tmp.c_str(), target.c_str())) {
    ::unlink(tmp.c_str());  // now the previous report
    return;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    e = errno;
    ::unlink(tmp.c_str());
    report_error(path, e);
  }
}

}  // namespace densora::slant
