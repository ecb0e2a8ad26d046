// The work queue of one sync folder's task thread.
//
// Items are derived from the database and may be dropped at any time: every
// pending state is found again by the next local database check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "store/file_info.h"

namespace tarvo {

constexpr int TASK_CREATE = 0;
constexpr int TASK_REMOVE = 1;
constexpr int TASK_RENAME = 2;
constexpr int TASK_MOVE = 3;
constexpr int TASK_NEW_VERSION = 5;
constexpr int TASK_EMPTY = 6;  // no work; wakes the task thread

struct TaskItem {
  FileInfo info;
  int kind = TASK_EMPTY;
};

class TaskQueue {
 public:
  // Appends under the lock, then wakes every waiter.
  void push(const TaskItem& item);
  void pushEmpty() { push(TaskItem()); }
  // Waits until an item is there, the deadline has passed or a nudge came;
  // moves the first item into *out and returns true, or returns false when
  // none came (*nudged, if given, says whether a nudge ended the wait).
  bool popUntil(std::chrono::steady_clock::time_point deadline, TaskItem* out,
                bool* nudged = nullptr);
  // Ends the waiter's wait without an item, so it can look at its deadline
  // again; a nudge with nobody waiting ends the next wait at once.
  void nudge();
  // Moves the first item into *out when there is one and take(it) holds.
  bool popIf(const std::function<bool(const TaskItem&)>& take, TaskItem* out);
  void clear();
  size_t size();

 private:
  std::mutex _mutex;
  std::condition_variable _cond;
  std::deque<TaskItem> _items;  // guarded by _mutex
  bool _nudged = false;         // guarded by _mutex
};

}  // namespace tarvo
