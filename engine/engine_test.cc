// The pure rules of the engine: paths, waits and the work queue.
#include <gtest/gtest.h>

#include <thread>

#include "engine/local_paths.h"
#include "engine/task_queue.h"
#include "engine/wait_rule.h"
#include "util/fs.h"

namespace tarvo {
namespace {

// An absolute path written with '/' in the platform's form.
std::string N(const char* path) { return toBackslashes(path); }

TEST(LocalPaths, RelativeAndAbsoluteForms) {
  EXPECT_EQ(syncParentDir(N("/home/u/Root")), N("/home/u"));
  EXPECT_EQ(toRelativePath(N("/home/u"), N("/home/u/Root")), "./Root");
  EXPECT_EQ(toRelativePath(N("/home/u"), N("/home/u/Root/sub/f.txt")), "./Root/sub/f.txt");
  EXPECT_EQ(toAbsolutePath(N("/home/u"), "./Root/sub/f.txt"), N("/home/u/Root/sub/f.txt"));
  EXPECT_EQ(toAbsolutePath(N("/home/u"), "."), N("/home/u"));
  // A sync folder at a file-system root: its parent is "" and its path ".".
  EXPECT_EQ(syncParentDir(N("/")), "");
  EXPECT_EQ(toRelativePath("", N("/")), ".");
  EXPECT_EQ(toRelativePath("", N("/a.txt")), "./a.txt");
  EXPECT_EQ(toAbsolutePath("", "./a.txt"), N("/a.txt"));
}

TEST(LocalPaths, ItemsTheSyncFolderHolds) {
  struct Case {
    std::string path;
    bool held;
  } cases[] = {
      {N("/home/u/Root/a.txt"), true},
      {N("/home/u/Root/sub/b"), true},
      {N("/home/u/Root"), false},            // the folder itself
      {N("/home/u/Root2/a.txt"), false},     // a sibling sharing the prefix
      {N("/home/u/Other/a.txt"), false},     // outside
      {N("/home/u/Root/../x"), false},       // climbs out
      {N("/home/u/Root/../outside.txt"), false},
      {N("/home/u/Root/sub/../../x"), false},
      {N("/home/u/Root/sub/.."), false},
      {N("/home/u/Root/.."), false},
      {N("/home/u/Root/sub/../a"), false},   // back inside, still refused: no normalising guess
      {N("/home/u/Root/./a"), false},
      {N("/home/u/Root//a"), false},
      {N("/home/u/Root/.git/config"), false},  // in a hidden folder
      {N("/home/u/Root/sub/.hidden"), false},
      {N("/home/u/Root/sub/"), false},
      {N("/home/u/Root/a.b.c"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isVisibleBelow(N("/home/u/Root"), c.path), c.held) << c.path;
}

TEST(WaitRule, Table) {
  struct Case {
    WaitInput in;
    int timeout;
    bool complete;
  } cases[] = {
      // server interval unknown, interval 0: the 20-second limit
      {{-1, 0, 0, true, false, true}, 20, false},
      // interval 300, nothing pending: the interval
      {{-1, 300, 0, true, false, true}, 300, false},
      // interval 300, transfers pending, server interval 60: the limit
      {{60, 300, 0, true, true, false}, 60, false},
      // items were queued at the start: the pending check does not apply
      {{60, 300, 0, false, false, true}, 300, false},
      // upload-once mode with nothing left
      {{-1, 0, 3, true, false, true}, 0, true},
      // upload-once mode with work left waits as usual
      {{-1, 0, 3, true, true, false}, 20, false},
      {{-1, 0, 3, false, false, true}, 20, false},
  };
  for (const Case& c : cases) {
    WaitDecision d = computeWait(c.in);
    EXPECT_EQ(d.uploadOnceComplete, c.complete);
    if (!c.complete) {
      EXPECT_EQ(d.timeoutSeconds, c.timeout);
    }
  }
}

TEST(WaitRule, IntervalFromMinutes) {
  EXPECT_EQ(intervalSeconds(0.5f), 30);
  EXPECT_EQ(intervalSeconds(0.01f), 0);
  EXPECT_EQ(intervalSeconds(5.0f), 300);
  EXPECT_EQ(intervalSeconds(-1.0f), -60);
}

TEST(TaskQueue, FifoTimedPopAndWakeUp) {
  TaskQueue queue;
  TaskItem item;
  auto now = std::chrono::steady_clock::now;
  EXPECT_FALSE(queue.popUntil(now(), &item)) << "empty queue, deadline passed";

  TaskItem a;
  a.kind = TASK_CREATE;
  a.info.path = "./R/a";
  queue.push(a);
  queue.pushEmpty();
  EXPECT_EQ(queue.size(), 2u);
  ASSERT_TRUE(queue.popUntil(now(), &item));
  EXPECT_EQ(item.kind, TASK_CREATE);
  EXPECT_EQ(item.info.path, "./R/a");
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);

  // A push from another thread ends a long wait at once.
  std::thread pusher([&] { queue.pushEmpty(); });
  ASSERT_TRUE(queue.popUntil(now() + std::chrono::hours(1), &item));
  EXPECT_EQ(item.kind, TASK_EMPTY);
  pusher.join();
}

TEST(TaskQueue, NudgeEndsAWaitWithoutAnItem) {
  TaskQueue queue;
  TaskItem item;
  auto later = [] { return std::chrono::steady_clock::now() + std::chrono::hours(1); };
  bool nudged = false;

  // From another thread, during a long wait.
  std::thread nudger([&] { queue.nudge(); });
  EXPECT_FALSE(queue.popUntil(later(), &item, &nudged));
  EXPECT_TRUE(nudged);
  nudger.join();

  // Before the wait: the next wait ends at once, and only that one.
  queue.nudge();
  EXPECT_FALSE(queue.popUntil(later(), &item, &nudged));
  EXPECT_TRUE(nudged);
  EXPECT_FALSE(queue.popUntil(std::chrono::steady_clock::now(), &item, &nudged));
  EXPECT_FALSE(nudged) << "a deadline, not a nudge";

  // With an item there the item comes, and the nudge is spent with it.
  queue.nudge();
  queue.pushEmpty();
  ASSERT_TRUE(queue.popUntil(later(), &item, &nudged));
  EXPECT_EQ(item.kind, TASK_EMPTY);
  EXPECT_FALSE(queue.popUntil(std::chrono::steady_clock::now(), &item, &nudged));
  EXPECT_FALSE(nudged);
}

}  // namespace
}  // namespace tarvo
