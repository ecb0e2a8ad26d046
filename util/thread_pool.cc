/*
 * Workers sleep on one condition variable and take tasks from the front of a shared deque, while
 * push adds at the back. Shutdown sets a flag, wakes every worker and joins them once the deque is
 * empty.
 */
#include "util/thread_pool.h"

namespace tarvo {

ThreadPool::ThreadPool(size_t workers) {
  for (size_t i = 0; i < workers; i++) _workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _stopping = true;
  }
  _condition.notify_all();
  for (std::thread& worker : _workers) worker.join();
}

void ThreadPool::push(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _tasks.push_back(std::move(task));
  }
  _condition.notify_one();
}

void ThreadPool::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(_queueMutex);
      _condition.wait(lock, [this] { return _stopping || !_tasks.empty(); });
      if (_tasks.empty()) return;  // stopping and drained
      task = std::move(_tasks.front());
      _tasks.pop_front();
    }
    // Runs outside the lock, so a task may itself queue more work.
    task();  // a packaged_task keeps any exception in its future
  }
}

}  // namespace tarvo
