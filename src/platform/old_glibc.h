// Force-included into every source of a portable build on Linux with glibc
// (CMake: DENSORA_PORTABLE). The modules are built against this machine's
// glibc but must load on glibc 2.28 and later (manylinux_2_28): each symbol
// that a newer glibc gave a new version is bound here to its first one. The
// old versions are the same functions: exp, log and pow at their first
// versions differ only in setting errno, which nothing here reads (the
// results are bit-identical; the tests compare them with a plain build).
#pragma once

#if defined(__linux__) && __has_include(<features.h>)
#include <features.h>
#endif

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__)) && \
    !defined(DENSORA_OLD_GLIBC_WRAPPERS)

#if defined(__x86_64__)
#define DENSORA_GLIBC_BASE "GLIBC_2.2.5"
#define DENSORA_STAT_VER 1  // _STAT_VER_LINUX
#else
#define DENSORA_GLIBC_BASE "GLIBC_2.17"
#define DENSORA_STAT_VER 0
#endif

#define DENSORA_OLD_SYMBOL(name) __asm__(".symver " #name "," #name "@" DENSORA_GLIBC_BASE);

// Maths rebuilt in 2.29 (the versions without the errno wrapper).
DENSORA_OLD_SYMBOL(exp)
DENSORA_OLD_SYMBOL(log)
DENSORA_OLD_SYMBOL(pow)
DENSORA_OLD_SYMBOL(exp2)
DENSORA_OLD_SYMBOL(log2)
// hypot without its errno wrapper came in 2.35 (the same results: 0 of 5e7
// random and bit-pattern arguments differ here).
DENSORA_OLD_SYMBOL(hypot)
// Threads, fork handlers and dynamic loading moved into libc in 2.32/2.34.
DENSORA_OLD_SYMBOL(pthread_sigmask)
DENSORA_OLD_SYMBOL(pthread_once)
DENSORA_OLD_SYMBOL(pthread_create)
DENSORA_OLD_SYMBOL(pthread_join)
DENSORA_OLD_SYMBOL(pthread_detach)
DENSORA_OLD_SYMBOL(pthread_key_create)
DENSORA_OLD_SYMBOL(pthread_key_delete)
DENSORA_OLD_SYMBOL(pthread_getspecific)
DENSORA_OLD_SYMBOL(pthread_setspecific)
DENSORA_OLD_SYMBOL(pthread_mutex_trylock)
DENSORA_OLD_SYMBOL(pthread_mutex_timedlock)
DENSORA_OLD_SYMBOL(dlopen)
DENSORA_OLD_SYMBOL(dlsym)
DENSORA_OLD_SYMBOL(dlclose)
DENSORA_OLD_SYMBOL(dlerror)

#undef DENSORA_OLD_SYMBOL

// Timed waits on the steady clock came in 2.30; the library then falls back
// to the timed waits above.
#if __has_include(<bits/c++config.h>)
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
#endif

// stat, lstat and fstat became functions only in 2.33; before, they were
// inline calls of __xstat and the like, which every glibc still has.
#ifdef __cplusplus
#include <sys/stat.h>
extern "C" {
int __xstat(int, const char*, struct stat*);
int __lxstat(int, const char*, struct stat*);
int __fxstat(int, int, struct stat*);
}
__asm__(".symver __xstat,__xstat@" DENSORA_GLIBC_BASE);
__asm__(".symver __lxstat,__lxstat@" DENSORA_GLIBC_BASE);
__asm__(".symver __fxstat,__fxstat@" DENSORA_GLIBC_BASE);
inline int densora_stat(const char* p, struct stat* b) { return __xstat(DENSORA_STAT_VER, p, b); }
inline int densora_lstat(const char* p, struct stat* b) { return __lxstat(DENSORA_STAT_VER, p, b); }
inline int densora_fstat(int fd, struct stat* b) { return __fxstat(DENSORA_STAT_VER, fd, b); }
#define stat(p, b) densora_stat(p, b)
#define lstat(p, b) densora_lstat(p, b)
#define fstat(fd, b) densora_fstat(fd, b)
#endif

#endif
