// A fixed-size worker pool whose submission waits while every worker is
// busy, and ForFunc, which runs a list of items on one with progress.
// Submit and Wait are called from one owning thread; tasks run on the
// pool's own threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/status.h"

namespace quillet {

class WorkerPool {
 public:
  explicit WorkerPool(int size);
  /// Waits for the tasks in progress, then stops the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Hands `task` to an idle worker, waiting while all are busy.
  void Submit(std::function<void()> task);
  /// Waits until every submitted task has finished.
  void Wait();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable changed_;
  std::function<void()> handoff_;  // guarded by mu_: the task waiting for a worker
  int idle_ = 0;                   // guarded by mu_
  int running_ = 0;                // guarded by mu_: tasks handed over and not finished
  bool stopping_ = false;          // guarded by mu_
  std::vector<std::thread> threads_;
};

/// Runs `work` on every item on a pool of `size` workers, handing the items
/// over in list order. An error of one item is logged and the others go
/// on. After each item, finished or failed, `progress` (when given) gets
/// the number of items finished so far, each number from 1 to the count
/// once, and the item. Returns when all are done.
template <class T>
void ForFunc(const std::vector<T>& items, const std::function<Status(const T&)>& work,
             const std::function<void(int64_t, const T&)>& progress, int size) {
  if (items.empty()) return;
  std::mutex mu;
  int64_t finished = 0;  // guarded by mu
  WorkerPool pool(size);
  for (const T& item : items) {
    pool.Submit([&, item_ptr = &item] {
      Status s;
      try {
        s = work(*item_ptr);
      } catch (const std::exception& e) {
        s = Status::Error(e.what());
      }
      if (!s.ok()) LogError(s.message());
      int64_t done = 0;
      {
        std::lock_guard lock(mu);
        done = ++finished;
      }
      if (progress) progress(done, *item_ptr);
    });
  }
  pool.Wait();
}

}  // namespace quillet
