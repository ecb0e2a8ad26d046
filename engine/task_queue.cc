/*
 * A mutex-guarded first-in, first-out queue whose timed wait ends on an item, a deadline or a
 * sticky nudge flag.
 */
#include "engine/task_queue.h"

namespace tarvo {

void TaskQueue::push(const TaskItem& item) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _items.push_back(item);
  }
  _cond.notify_all();
}

bool TaskQueue::popUntil(std::chrono::steady_clock::time_point deadline, TaskItem* out,
                         bool* nudged) {
  std::unique_lock<std::mutex> lock(_mutex);
  // The predicate is checked before sleeping, so an item or nudge that came earlier is not missed.
  _cond.wait_until(lock, deadline, [this] { return !_items.empty() || _nudged; });
  if (nudged) *nudged = _nudged;
  // Cleared even when an item is returned too: one call uses up both, and several nudges count as
  // one.
  _nudged = false;
  if (_items.empty()) return false;
  *out = std::move(_items.front());
  _items.pop_front();
  return true;
}

bool TaskQueue::popIf(const std::function<bool(const TaskItem&)>& take, TaskItem* out) {
  // take runs under this lock, so it must not call back into the queue: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(_mutex);
  if (_items.empty() || !take(_items.front())) return false;
  *out = std::move(_items.front());
  _items.pop_front();
  return true;
}

void TaskQueue::nudge() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _nudged = true;
  }
  _cond.notify_all();
}

void TaskQueue::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  // A pending nudge survives and still ends the next popUntil.
  _items.clear();
}

size_t TaskQueue::size() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _items.size();
}

}  // namespace tarvo
