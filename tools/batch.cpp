/*
 * Workers claim indexes from a shared atomic counter and mark them in `done` under the mutex,
 * while the calling thread waits for the lowest unreported index and hands it to finished().
 */
#include "tools/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

void RunBatch(size_t count, unsigned jobs, const std::function<void(size_t)>& work,
              const std::function<void(size_t)>& finished, const std::function<void()>& tick) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> done(count, 0);
  std::atomic<bool> stop{false};
  auto worker = [&] {
    for (size_t i; !stop && (i = next.fetch_add(1)) < count;) {
      work(i);
      std::lock_guard<std::mutex> hold(lock);
      done[i] = 1;
      changed.notify_one();
    }
  };
  // With jobs 0 and count 5 this gives one thread; with jobs 8 and count 3, three; with count 0
  // none, and only the last tick() runs.
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), count));
  std::vector<std::thread> pool;
  {
    // Threads start with the mask of the thread that made them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // What finished() throws ends the batch: the workers finish the songs
  // they have and take no more.
  struct Joiner {
    std::vector<std::thread>& pool;
    std::atomic<bool>& stop;
    // Runs before `pool` is destroyed, since destroying a joinable std::thread calls
    // std::terminate.
    ~Joiner() {
      stop = true;
      for (std::thread& thread : pool)
        if (thread.joinable()) thread.join();
    }
  } joiner{pool, stop};
  for (size_t reported = 0; reported < count;) {
    {
      std::unique_lock<std::mutex> hold(lock);
      // If 2 finishes before 0, the wait goes on; once 0 and 1 are reported, 2 follows without
      // waiting.
      changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return done[reported] != 0; });
      if (done[reported] == 0) {
        // Released so that workers can mark their results while tick() runs.
        hold.unlock();
        if (tick) tick();
        continue;
      }
    }
    if (finished) finished(reported);
    ++reported;
  }
  for (std::thread& thread : pool) thread.join();
  if (tick) tick();
}
