// A few threads that take parts of one piece of work beside the thread that
// hands it out: the UTF-8 forms convert a block in parts at once, which one
// thread alone does too slowly to keep up with the reads and writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tkx {

class Crew {
 public:
  // Up to `helpers` threads (none where none can be made). Like the writer
  // thread, they hold back every signal.
  explicit Crew(size_t helpers);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // The threads there are beside the caller's.
  size_t helpers() const { return threads_.size(); }

  // Runs job(k) for k = 0 .. helpers(): the last in the caller's thread, the
  // others each in a helper; returns when all are done.
  template <class Job>
  void run(Job& job) {
    run_parts(&job, [](void* j, size_t k) { (*static_cast<Job*>(j))(k); });
  }

 private:
  using Call = void (*)(void*, size_t);
  void run_parts(void* job, Call call);
  void loop(size_t k);

  std::vector<std::thread> threads_;
  std::atomic<unsigned> round_{0};   // one more for each run; ~0u to quit
  std::atomic<size_t> running_{0};   // helpers still at their part
  void* job_ = nullptr;
  Call call_ = nullptr;
};

// Waits until `a` is no longer `from` and returns what it is then: a while
// on the processor (the other thread's part of a block takes well under a
// millisecond), then asleep.
template <class T>
T await_change(const std::atomic<T>& a, T from) {
  for (int spins = 0; spins < 4000; ++spins) {
    T now = a.load(std::memory_order_acquire);
    if (now != from) return now;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  for (;;) {
    a.wait(from, std::memory_order_acquire);
    T now = a.load(std::memory_order_acquire);
    if (now != from) return now;
  }
}

// Waits until `a` is `value`.
template <class T>
void await_value(const std::atomic<T>& a, T value) {
  for (T now; (now = a.load(std::memory_order_acquire)) != value;) await_change(a, now);
}

// Runs `f` in a new thread that holds back every signal, so that the
// signals that end the run are handled in the thread that runs it; an
// empty thread (not joinable) where none can be made.
std::thread quiet_thread(std::function<void()> f);

// The processors this process may run on that the load of the last minute
// leaves free (the measure `make -l` goes by).
size_t spare_processors();

// The helpers worth having now: as many as there are processors to spare
// beside the converting and the writing thread, at most three (more
// measured no better on a machine shared with others).
size_t crew_size();

}  // namespace tkx
