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
#include "core/process.hpp"

namespace densora {

namespace {

constexpr const char* env_name = "DENSORA_NUM_THREADS";

int affinity_count() { return process::usable_cores(max_thread_count); }

// How often the calling thread runs its interrupt poll, and how long one
// piece of work may take so that the poll runs that often: the pieces start
// at the caller's smallest chunk and double while they finish fast.
constexpr auto poll_interval = std::chrono::milliseconds(10);
constexpr auto piece_fast = std::chrono::microseconds(500);
constexpr auto piece_slow = std::chrono::milliseconds(2);

}  // namespace

namespace {

// One loop handed to the pool: chunks are taken in increasing order from a
// shared counter, so every chunk below a failing one has been taken (and
// runs to its end) before the failure is seen.
struct Job {
  const std::function<void(std::size_t, std::size_t)>* body;
  std::size_t n, chunk, nchunks;
  // Set when the caller polls for interrupts: chunks then run in pieces, so
  // that an interrupt stops every thread within a piece.
  ScopedInterruptPoll* poll = nullptr;
  std::size_t min_piece = 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> interrupted{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_chunk = 0;

  bool stopped() const {
    return failed.load(std::memory_order_relaxed) ||
           interrupted.load(std::memory_order_relaxed);
  }

  // `caller` is true on the thread that owns the poll.
  void work(bool caller) {
    std::size_t piece = min_piece;
    while (!stopped()) {
      std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= nchunks) return;
      std::size_t b = c * chunk;
      std::size_t e = std::min(n, b + chunk);
      try {
        if (poll == nullptr)
          (*body)(b, e);
        else
          run_pieces(b, e, piece, caller);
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

  // A failure elsewhere does not cut a chunk short (the lowest failure must
  // be found whatever the split); an interrupt does.
  void run_pieces(std::size_t b, std::size_t e, std::size_t& piece,
                  bool caller);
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

// Chunks a loop is cut into per thread (each at least the caller's
// min_chunk items).
constexpr std::size_t chunks_per_thread = 16;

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
  Pool() : pid_(process::id()) {}
  long pid() const { return pid_; }

  // Starts threads until `want` workers exist (or the system refuses more);
  // returns how many of them this loop may use.
  int grow(int want) {
    if (static_cast<int>(workers_.size()) >= want) return want;
    // Workers take no signals: they belong to the caller's main thread.
    process::SignalsBlocked blocked;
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
    return static_cast<int>(workers_.size());
  }

  // Runs the job on the first `n` workers and the calling thread. Each
  // worker has its own wake-up slot, so the workers start in parallel
  // instead of queueing for one lock. The job is handed to every slot before
  // any blocked worker is woken: workers still polling start at once instead
  // of waiting for the wake-up calls of the others.
  void run(Job& job, int n) {
    running_.store(n, std::memory_order_relaxed);
    for (int k = 0; k < n; ++k) {
      Worker& w = *workers_[k];
      std::lock_guard<std::mutex> lk(w.m);
      w.job = &job;
      w.generation.store(w.generation.load(std::memory_order_relaxed) + 1,
                         std::memory_order_release);
    }
    for (int k = 0; k < n; ++k) workers_[k]->cv.notify_one();
    job.work(true);
    auto done = [this] { return running_.load(std::memory_order_acquire) == 0; };
    if (spin_until(done)) return;
    std::unique_lock<std::mutex> lk(done_m_);
    if (job.poll == nullptr) {
      done_cv_.wait(lk, done);
      return;
    }
    // The last chunks of the workers may be long: keep polling, so that an
    // interrupt still stops them within a piece.
    while (!done_cv_.wait_for(lk, poll_interval, done)) {
      if (!job.interrupted.load(std::memory_order_relaxed) &&
          job.poll->due(poll_interval))
        job.interrupted.store(true, std::memory_order_relaxed);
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
      job->work(false);
      // The job lives on the caller's stack: nothing of it is touched after
      // this count reaches zero.
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lk(done_m_);
        done_cv_.notify_one();
      }
    }
  }

  long pid_;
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

void Job::run_pieces(std::size_t b, std::size_t e, std::size_t& piece,
                     bool caller) {
  while (b < e) {
    if (interrupted.load(std::memory_order_relaxed)) return;
    std::size_t m = std::min(piece, e - b);
    auto t0 = std::chrono::steady_clock::now();
    (*body)(b, b + m);
    b += m;
    auto dt = std::chrono::steady_clock::now() - t0;
    if (dt < piece_fast && piece <= n / 2)
      piece *= 2;
    else if (dt > piece_slow && piece / 2 >= min_piece)
      piece /= 2;
    if (caller && poll->due(poll_interval))
      interrupted.store(true, std::memory_order_relaxed);
  }
}

int thread_count() {
  const char* v = std::getenv(env_name);
  if (v == nullptr || *v == '\0') return affinity_count();
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  if (end == v || end == nullptr || *end != '\0' || errno == ERANGE || n < 1 ||
      n > max_thread_count) {
    throw_value(std::string(env_name) + " must be a whole number from 1 to " +
                std::to_string(max_thread_count) + ", got '" + v + "'");
  }
  return static_cast<int>(n);
}

namespace {

// The loop on the calling thread alone, in pieces when it polls.
void run_inline(std::size_t n,
                const std::function<void(std::size_t, std::size_t)>& body,
                std::size_t min_chunk) {
  if (ScopedInterruptPoll::current() == nullptr) {
    body(0, n);
    return;
  }
  Job job;
  job.body = &body;
  job.n = n;
  job.chunk = n;
  job.nchunks = 1;
  job.poll = ScopedInterruptPoll::current();
  job.min_piece = min_chunk;
  job.work(true);
  if (job.interrupted.load(std::memory_order_relaxed)) throw Interrupted();
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace

void parallel_for(std::size_t n,
                  const std::function<void(std::size_t, std::size_t)>& body,
                  std::size_t min_chunk, int threads) {
  if (threads < 0 || threads > max_thread_count)
    throw_value("thread count must be from 1 to " +
                std::to_string(max_thread_count) + ", got " +
                std::to_string(threads));
  if (n == 0) return;
  if (threads == 0) threads = thread_count();
  if (min_chunk < 1) min_chunk = 1;
  std::size_t max_useful = (n + min_chunk - 1) / min_chunk;
  if (max_useful < static_cast<std::size_t>(threads))
    threads = static_cast<int>(max_useful);
  if (threads <= 1 || in_worker) return run_inline(n, body, min_chunk);
  std::unique_lock<std::mutex> lk(pool_mutex, std::try_to_lock);
  if (!lk.owns_lock()) return run_inline(n, body, min_chunk);
  if (pool != nullptr && pool->pid() != process::id()) pool = nullptr;
  if (pool == nullptr) {
    pool = new (std::nothrow) Pool();
    if (pool == nullptr) return run_inline(n, body, min_chunk);
  }
  int workers = pool->grow(threads - 1);
  if (workers < 1) return run_inline(n, body, min_chunk);
  threads = workers + 1;

  // Many chunks per thread even out uneven chunk costs and the late start
  // of woken threads: a chunk costs one shared-counter increment.
  Job job;
  job.body = &body;
  job.n = n;
  std::size_t target = static_cast<std::size_t>(threads) * chunks_per_thread;
  job.chunk = std::max(min_chunk, (n + target - 1) / target);
  job.nchunks = (n + job.chunk - 1) / job.chunk;
  job.poll = ScopedInterruptPoll::current();
  job.min_piece = min_chunk;
  pool->run(job, workers);
  if (job.interrupted.load(std::memory_order_relaxed)) throw Interrupted();
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace densora
