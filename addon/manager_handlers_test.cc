// The sync manager and its storage handlers coming and going: every handler
// destroyed joins its threads, none is left behind, and nothing races.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "util/config.h"
#include "addon/sync_manager.h"
#include "engine/storage_handler.h"
#include "store/store_test_support.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

[[maybe_unused]] int threadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (struct dirent* e = readdir(dir))
    if (e->d_name[0] != '.') count++;
  closedir(dir);
  return count;
}

class HandlerLifecycle : public testing::Test {
 protected:
  void SetUp() override {
    config::resetConfig();
    config::dataDir = _data.path();
    config::account = 1001;
    config::sessionId = "s";
    config::hiddenFileName = ".tarvo";
    // Nobody listens here: the session keeps trying to connect meanwhile.
    config::connectorHost = "127.0.0.2";
    createHostTables(_data / "db.sqlite");
  }

  FileInfo root() {
    FileInfo info;
    info.fileId = 500;
    info.fileName = "Cloud";
    info.type = TYPE_FOLDER;
    info.actions = 0xfff;
    return info;
  }

  TestDir _data;
  TestDir _local;
};

TEST_F(HandlerLifecycle, ManyAddRemoveCyclesJoinEveryThread) {
  testing::internal::CaptureStdout();
  static SyncManager* manager = nullptr;  // managers live until the process ends
  manager = new SyncManager();
  manager->initialize();
  std::string folder = _local / "Root";
  ASSERT_EQ(createFolder(folder), 0);

#if !defined(__SANITIZE_THREAD__)
  // The session's first connect attempt starts libuv's resolver threads;
  // let the count settle before taking it.
  int before = threadCount();
  for (int stable = 0; stable < 6;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int now = threadCount();
    stable = now == before ? stable + 1 : 0;
    before = now;
  }
#endif
  std::atomic<bool> done{false};
  // Other threads poke the handlers and their records meanwhile.
  std::thread poker([&] {
    while (!done) {
      manager->startSync();
      manager->withStatus(7, [](SyncStatus& s) { s.addDownload(10); });
      manager->dispatchToHandler(folder + "/x", [](StorageHandler& h) { h.resume(); });
    }
  });
  for (int cycle = 0; cycle < 40; cycle++) {
    manager->addASync(7, 0, false, root(), folder, {}, 1600000000);
    if (cycle % 2) manager->stopSync();
    manager->removeASync(7);
  }
  done = true;
  poker.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(manager->runningSyncIds().empty());
#if !defined(__SANITIZE_THREAD__)
  // Status texts already queued may still be on their way to the (absent)
  // host on threads of libcurl's own; give them time to end.
  for (int i = 0; i < 200 && threadCount() != before; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(threadCount(), before) << "a handler left a thread behind";
#endif
  // Under ThreadSanitizer the count is left out: reading /proc reuses
  // descriptor numbers of the session's sockets, which it takes for a race.
  // The joins are counted below in every build.
  size_t stops = 0;
  for (size_t at = 0; (at = out.find("_ptrTaskThread ended:", at)) != std::string::npos; at++) stops++;
  EXPECT_EQ(stops, 40u);
}

}  // namespace
}  // namespace tarvo

// The manager and its server session live until the process ends, as in the
// host: end the process without running exit handlers under their threads.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
