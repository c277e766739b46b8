// A persistent pool of worker threads for loops over independent items.
//
// One pool per module (each module links its own copy of this file), made
// on first use and kept for the life of the process: starting threads costs
// tens of microseconds, a wake-up of a waiting thread a few. The pool never
// calls into Python; the caller keeps whatever locks it holds (the Python
// interpreter lock included) and takes part in the work itself.
//
// After a fork the child has none of the parent's threads; the pool notices
// the new process id and is rebuilt (the old one is abandoned, not destroyed:
// its threads do not exist in the child, so they cannot be joined).
#include "core/parallel.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.hpp"

namespace densora {

namespace {

constexpr const char* env_name = "DENSORA_NUM_THREADS";
// A larger count only adds idle threads: no machine this runs on has more
// cores, and each thread costs its stack.
constexpr long max_threads = 1024;

int affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
  unsigned hc = std::thread::hardware_concurrency();
  return hc >= 1 ? static_cast<int>(std::min<unsigned>(hc, max_threads)) : 1;
}

// One loop handed to the pool: chunks are taken in increasing order from a
// shared counter, so every chunk below a failing one has been taken (and
// runs to its end) before the failure is seen.
struct Job {
  const std::function<void(std::size_t, std::size_t)>* body;
  std::size_t n, chunk, nchunks;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_chunk = 0;

  void work() {
    while (!failed.load(std::memory_order_relaxed)) {
      std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= nchunks) return;
      std::size_t b = c * chunk;
      std::size_t e = std::min(n, b + chunk);
      try {
        (*body)(b, e);
      } catch (...) {
        // Keep the failure of the lowest chunk: the same item's error
        // whatever the thread count.
        std::lock_guard<std::mutex> lk(error_mutex);
        if (!error || c < error_chunk) {
          error = std::current_exception();
          error_chunk = c;
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

thread_local bool in_worker = false;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long a thread polls before it blocks. Waking a blocked thread costs
// tens of microseconds on a virtual machine; a short poll catches the next
// loop of a run of calls without keeping idle cores busy.
constexpr auto spin_time = std::chrono::microseconds(50);

template <class Ready>
bool spin_until(Ready ready) {
  auto t0 = std::chrono::steady_clock::now();
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    cpu_relax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() - t0 > spin_time)
      return false;
  }
}

class Pool {
 public:
  Pool() : pid_(getpid()) {}
  pid_t pid() const { return pid_; }

  // Starts threads until `want` workers exist (or the system refuses more);
  // returns how many of them this loop may use.
  int grow(int want) {
    if (static_cast<int>(workers_.size()) >= want) return want;
    // Workers take no signals: they belong to the caller's main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (static_cast<int>(workers_.size()) < want) {
      std::unique_ptr<Worker> w(new (std::nothrow) Worker());
      if (!w) break;
      try {
        Worker* raw = w.get();
        w->thread = std::thread([this, raw] { loop(*raw); });
      } catch (const std::system_error&) {
        break;
      }
      workers_.push_back(std::move(w));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return static_cast<int>(workers_.size());
  }

  // Runs the job on the first `n` workers and the calling thread. Each
  // worker has its own wake-up slot, so the workers start in parallel
  // instead of queueing for one lock.
  void run(Job& job, int n) {
    running_.store(n, std::memory_order_relaxed);
    for (int k = 0; k < n; ++k) {
      Worker& w = *workers_[k];
      {
        std::lock_guard<std::mutex> lk(w.m);
        w.job = &job;
        w.generation.store(w.generation.load(std::memory_order_relaxed) + 1,
                           std::memory_order_release);
      }
      w.cv.notify_one();
    }
    job.work();
    auto done = [this] { return running_.load(std::memory_order_acquire) == 0; };
    if (!spin_until(done)) {
      std::unique_lock<std::mutex> lk(done_m_);
      done_cv_.wait(lk, done);
    }
  }

 private:
  struct Worker {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<unsigned long> generation{0};
    Job* job = nullptr;
    std::thread thread;
  };

  void loop(Worker& w) {
    in_worker = true;
    unsigned long seen = 0;
    for (;;) {
      auto ready = [&] {
        return w.generation.load(std::memory_order_acquire) != seen;
      };
      Job* job;
      if (!spin_until(ready)) {
        std::unique_lock<std::mutex> lk(w.m);
        w.cv.wait(lk, ready);
      }
      {
        std::lock_guard<std::mutex> lk(w.m);
        seen = w.generation.load(std::memory_order_relaxed);
        job = w.job;
      }
      job->work();
      // The job lives on the caller's stack: nothing of it is touched after
      // this count reaches zero.
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lk(done_m_);
        done_cv_.notify_one();
      }
    }
  }

  pid_t pid_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<int> running_{0};
  std::mutex done_m_;
  std::condition_variable done_cv_;
};

// Held for a whole parallel loop. A second loop that finds it taken (a
// nested or concurrent call) runs inline instead of waiting.
std::mutex pool_mutex;
Pool* pool = nullptr;  // abandoned, never destroyed: see the file comment

}  // namespace

int thread_count() {
  const char* v = std::getenv(env_name);
  if (v == nullptr || *v == '\0') return affinity_count();
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  if (end == v || end == nullptr || *end != '\0' || errno == ERANGE || n < 1 ||
      n > max_threads) {
    throw_value(std::string(env_name) + " must be a whole number from 1 to " +
                std::to_string(max_threads) + ", got '" + v + "'");
  }
  return static_cast<int>(n);
}

void parallel_for(std::size_t n,
                  const std::function<void(std::size_t, std::size_t)>& body,
                  std::size_t min_chunk) {
  if (n == 0) return;
  int threads = thread_count();
  if (min_chunk < 1) min_chunk = 1;
  std::size_t max_useful = (n + min_chunk - 1) / min_chunk;
  if (max_useful < static_cast<std::size_t>(threads))
    threads = static_cast<int>(max_useful);
  if (threads <= 1 || in_worker) {
    body(0, n);
    return;
  }
  std::unique_lock<std::mutex> lk(pool_mutex, std::try_to_lock);
  if (!lk.owns_lock()) {
    body(0, n);
    return;
  }
  if (pool != nullptr && pool->pid() != getpid()) pool = nullptr;
  if (pool == nullptr) {
    pool = new (std::nothrow) Pool();
    if (pool == nullptr) {
      body(0, n);
      return;
    }
  }
  int workers = pool->grow(threads - 1);
  if (workers < 1) {
    body(0, n);
    return;
  }
  threads = workers + 1;

  // A few chunks per thread even out uneven chunk costs.
  Job job;
  job.body = &body;
  job.n = n;
  std::size_t target = static_cast<std::size_t>(threads) * 4;
  job.chunk = std::max(min_chunk, (n + target - 1) / target);
  job.nchunks = (n + job.chunk - 1) / job.chunk;
  pool->run(job, workers);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace densora
