// Outcomes of server requests waiting for the task thread.
//
// A reply comes on the network thread, but what it changes is written
// through the task thread's database connection: the reply only posts its
// outcome here, and the task thread applies it between its other work, so
// that connection has one user at a time whenever the reply comes (in time,
// or after the task thread stopped waiting for it).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tarvo {

class ReplyInbox {
 public:
  // Any thread.
  void post(std::function<void()> outcome) {
    std::lock_guard<std::mutex> lock(_mutex);
    _outcomes.push_back(std::move(outcome));
  }
  // The task thread: applies every outcome posted so far, oldest first.
  void drain() {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      taken.swap(_outcomes);
    }
    for (auto& outcome : taken) outcome();
  }

 private:
  std::mutex _mutex;
  std::deque<std::function<void()>> _outcomes;  // guarded by _mutex
};

}  // namespace tarvo
