/*
 * Splits one job between a fixed set of threads and the caller. A run stores the job, then raises
 * round_ to wake the helpers; each counts running_ down after its part, and the caller waits for
 * zero. Runs must not overlap, as they share these fields.
 */
#include "crew.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tkx {

namespace {

constexpr unsigned kQuit = ~0u;

}  // namespace

size_t spare_processors() {
  cpu_set_t set;
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                : static_cast<int>(std::thread::hardware_concurrency());
  double load = 0;
  if (getloadavg(&load, 1) != 1) load = 0;
  // Load is rounded up: 8 processors at a load of 2.3 leave 5.
  const double spare = cpus - std::ceil(load);
  return spare > 0 ? static_cast<size_t>(spare) : 0;
}

size_t crew_size() {
  // Beside this thread and the writer's, and none at all on a machine that
  // has no processor to spare for them: there they would only wait for
  // one, and the conversion with them.
  const size_t spare = spare_processors();
  // The test keeps the unsigned subtraction from wrapping: 2 spare give 0, 4 give 2.
  return spare > 2 ? std::min<size_t>(spare - 2, 3) : 0;
}

std::thread quiet_thread(std::function<void()> f) {
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits this mask, so it is set before the start and restored after.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread t;
  try {
    t = std::thread(std::move(f));
  } catch (const std::system_error&) {
    // None, then.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

Crew::Crew(size_t helpers) {
  for (size_t k = 0; k < helpers; ++k) {
    std::thread t = quiet_thread([this, k] { loop(k); });
    if (!t.joinable()) break;  // fewer helpers, then
    threads_.push_back(std::move(t));
  }
}

Crew::~Crew() {
  round_.store(kQuit, std::memory_order_release);
  round_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Crew::loop(size_t k) {
  unsigned seen = 0;
  for (;;) {
    seen = await_change(round_, seen);
    if (seen == kQuit) return;
    call_(job_, k);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_all();
  }
}

void Crew::run_parts(void* job, Call call) {
  const size_t helpers = threads_.size();
  if (helpers > 0) {
    job_ = job;
    call_ = call;
    // Set before round_ is released, so a woken helper finds the job and the full count.
    running_.store(helpers, std::memory_order_relaxed);
    unsigned next = round_.load(std::memory_order_relaxed) + 1;
    // Counting up onto kQuit would end the helpers.
    if (next == kQuit) next = 1;
    round_.store(next, std::memory_order_release);
    round_.notify_all();
  }
  call(job, helpers);
  await_value(running_, size_t{0});
}

}  // namespace tkx
