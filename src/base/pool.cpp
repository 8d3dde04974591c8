/*
 * Runs tasks on fixed threads through a one-slot handoff. Submit fills handoff_ once a worker is
 * idle and the slot is empty; a worker empties the slot and runs the task without the lock.
 * running_ counts each task from its handoff until it finishes. One mutex and one condition
 * variable carry every change, so each waiter wakes on notify_all and checks its own predicate
 * again.
 */
#include "base/pool.h"

namespace quillet {

WorkerPool::WorkerPool(int size) {
  // A size below 1 still makes one worker, so Submit can always find an idle worker in the end.
  const int n = size < 1 ? 1 : size;
  threads_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return running_ == 0; });
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return idle_ > 0 && !handoff_; });
  handoff_ = std::move(task);
  --idle_;
  ++running_;
  changed_.notify_all();
}

void WorkerPool::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  ++idle_;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [this] { return handoff_ || stopping_; });
    if (!handoff_) return;  // stopping
    std::function<void()> task = std::move(handoff_);
    handoff_ = nullptr;
    changed_.notify_all();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks report their own errors; a stray exception must not end the worker.
    }
    lock.lock();
    --running_;
    ++idle_;
    changed_.notify_all();
  }
}

}  // namespace quillet
