// The calls of the static C++ runtime (threads, once, thread-specific data)
// bound to their first glibc versions: the runtime's archive was compiled
// against this machine's glibc, so its references are redirected here at
// link time (-Wl,--wrap=NAME, CMakeLists.txt) and made again to the old
// symbols. Built without old_glibc.h (DENSORA_OLD_GLIBC_WRAPPERS), whose
// bindings of the plain names would clash with these.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#if defined(__x86_64__)
#define DENSORA_GLIBC_BASE "GLIBC_2.2.5"
#else
#define DENSORA_GLIBC_BASE "GLIBC_2.17"
#endif

// glibc 2.32 gave the runtime a flag to skip atomic reference counts in a
// single-threaded process; older glibc has none. Never set here, so the
// counts are always atomic.
namespace densora_glibc {
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
}  // namespace densora_glibc

#define DENSORA_WRAP(ret, name, params, args)                                    \
  extern "C" ret densora_glibc_##name params;                                  \
  __asm__(".symver densora_glibc_" #name "," #name "@" DENSORA_GLIBC_BASE);    \
  extern "C" __attribute__((visibility("hidden"))) ret __wrap_##name params {  \
    return densora_glibc_##name args;                                          \
  }

DENSORA_WRAP(int, pthread_create,
             (pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg),
             (t, a, f, arg))
DENSORA_WRAP(int, pthread_join, (pthread_t t, void** r), (t, r))
DENSORA_WRAP(int, pthread_detach, (pthread_t t), (t))
DENSORA_WRAP(int, pthread_once, (pthread_once_t* o, void (*f)(void)), (o, f))
DENSORA_WRAP(int, pthread_key_create, (pthread_key_t* k, void (*d)(void*)), (k, d))
DENSORA_WRAP(int, pthread_key_delete, (pthread_key_t k), (k))
DENSORA_WRAP(void*, pthread_getspecific, (pthread_key_t k), (k))
DENSORA_WRAP(int, pthread_setspecific, (pthread_key_t k, const void* v), (k, v))
DENSORA_WRAP(int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
DENSORA_WRAP(int, pthread_sigmask, (int h, const sigset_t* s, sigset_t* o), (h, s, o))
DENSORA_WRAP(void*, dlopen, (const char* f, int m), (f, m))
DENSORA_WRAP(void*, dlsym, (void* h, const char* s), (h, s))
DENSORA_WRAP(int, dlclose, (void* h), (h))
DENSORA_WRAP(char*, dlerror, (void), ())
DENSORA_WRAP(int, __pthread_key_create, (pthread_key_t* k, void (*d)(void*)), (k, d))

// The random sources of glibc 2.25 and 2.36, named by the runtime's
// std::random_device (which nothing here uses): the same bits straight from
// the kernel.
extern "C" __attribute__((visibility("hidden"))) int __wrap_getentropy(void* buf, size_t len) {
  if (len > 256) {
    errno = EIO;
    return -1;
  }
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const long n = syscall(SYS_getrandom, p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

extern "C" __attribute__((visibility("hidden"))) unsigned __wrap_arc4random(void) {
  unsigned r;
  if (__wrap_getentropy(&r, sizeof r) != 0) std::abort();
  return r;
}
