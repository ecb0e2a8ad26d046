// A fixed set of worker threads running queued tasks in queue order.
//
// With one worker, tasks run strictly one after another in the order their
// enqueue calls took the queue lock; callers rely on that for the order in
// which messages reach the host. Callers never wait for a task: enqueue
// returns a future that every caller in the engine drops.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo {

class ThreadPool {
 public:
  explicit ThreadPool(size_t workers);
  // Lets the workers finish what is queued, then joins them. The engine keeps
  // its pools for the life of the process; tests destroy theirs.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f. A value or exception it produces lands in the returned future;
  // an exception never ends the worker.
  template <class F>
  auto enqueue(F&& f) -> std::future<decltype(f())> {
    using Result = decltype(f());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
    std::future<Result> result = task->get_future();
    push([task] { (*task)(); });
    return result;
  }

 private:
  void push(std::function<void()> task);
  void workerLoop();

  std::mutex _queueMutex;
  std::condition_variable _condition;
  std::deque<std::function<void()>> _tasks;  // guarded by _queueMutex
  bool _stopping = false;                    // guarded by _queueMutex
  std::vector<std::thread> _workers;         // owned; joined by the destructor
};

}  // namespace tarvo
