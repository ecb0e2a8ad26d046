/*
 * Exercises the pool through enqueue and its futures: queue order with one worker, a worker that
 * survives an exception, a task queued from inside another, and parallel work with four workers.
 * The tests wait on futures and promises and never sleep, so a broken guarantee shows as a wrong
 * value or a hang.
 */
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tarvo {
namespace {

TEST(ThreadPool, OneWorkerRunsTasksInLockOrder) {
  ThreadPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  std::mutex enqueueOrderMutex;
  std::vector<int> enqueued;
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; i++) {
    callers.emplace_back([&, i] {
      // Our own lock around enqueue makes the recorded order the order in
      // which the pool's queue lock was taken.
      std::lock_guard<std::mutex> lock(enqueueOrderMutex);
      enqueued.push_back(i);
      pool.enqueue([&, i] {
        std::lock_guard<std::mutex> l(mutex);
        order.push_back(i);
      });
    });
  }
  // Once the callers are joined all three tasks are queued, so the empty task below goes in last.
  for (auto& t : callers) t.join();
  pool.enqueue([] {}).wait();  // everything queued before it has run
  std::lock_guard<std::mutex> l(mutex);
  EXPECT_EQ(order, enqueued);
}

TEST(ThreadPool, ThrowingTaskKeepsTheWorker) {
  ThreadPool pool(1);
  auto failed = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
  auto next = pool.enqueue([] { return 7; });
  // get() rethrows the task's exception here; the 7 below then shows that the only worker is still
  // running.
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_EQ(next.get(), 7);
}

TEST(ThreadPool, TaskQueuedFromItsOwnPoolRunsAfterIt) {
  ThreadPool pool(1);
  std::mutex mutex;
  std::vector<std::string> events;
  std::promise<void> done;
  pool.enqueue([&] {
    // The one worker is busy with the outer task, so this one waits although it is queued before
    // the outer event is recorded.
    pool.enqueue([&] {
      std::lock_guard<std::mutex> l(mutex);
      events.push_back("inner");
      done.set_value();
    });
    std::lock_guard<std::mutex> l(mutex);
    events.push_back("outer finished");
  });
  done.get_future().wait();
  EXPECT_EQ(events, (std::vector<std::string>{"outer finished", "inner"}));
}

TEST(ThreadPool, SeveralWorkersRunInParallel) {
  ThreadPool pool(4);
  std::atomic<int> waiting{0};
  std::promise<void> allIn;
  std::shared_future<void> release = allIn.get_future().share();
  std::vector<std::future<void>> results;
  std::promise<void> fourWaiting;
  for (int i = 0; i < 4; i++) {
    results.push_back(pool.enqueue([&] {
      // The atomic increment gives 4 to a single task, so set_value, which throws on a second
      // call, runs once.
      if (++waiting == 4) fourWaiting.set_value();
      release.wait();
    }));
  }
  fourWaiting.get_future().wait();  // would hang if the tasks ran one by one
  allIn.set_value();
  for (auto& r : results) r.get();
}

}  // namespace
}  // namespace tarvo
