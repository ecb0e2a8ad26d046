#include "util/sync_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <tuple>

#include "util/config.h"
#include "util/http_request_test_server.h"

namespace tarvo {
namespace {

using testing_support::ScopedDataDir;
using testing_support::TestHttpServer;

// Every field of a record, for comparing whole states.
struct Fields {
  uint32_t folders = 0, renames = 0, deletes = 0, downloads = 0;
  int64_t downloadBytes = 0, downloaded = 0;
  uint32_t uploads = 0, held = 0;
  int64_t uploadBytes = 0, uploaded = 0;
  uint32_t parsedFiles = 0, parsedFolders = 0;
  int32_t failed = 0;
  bool syncing = false, parsing = false;

  auto tie() const {
    return std::tie(folders, renames, deletes, downloads, downloadBytes, downloaded, uploads, held,
                    uploadBytes, uploaded, parsedFiles, parsedFolders, failed, syncing, parsing);
  }
  bool operator==(const Fields& o) const { return tie() == o.tie(); }
};

void PrintTo(const Fields& f, std::ostream* os) {
  *os << "folders " << f.folders << " renames " << f.renames << " deletes " << f.deletes
      << " downloads " << f.downloads << " (" << f.downloaded << "/" << f.downloadBytes << ")"
      << " uploads " << f.uploads << " held " << f.held << " (" << f.uploaded << "/"
      << f.uploadBytes << ") parsed " << f.parsedFiles << "/" << f.parsedFolders << " failed "
      << f.failed << " syncing " << f.syncing << " parsing " << f.parsing;
}

Fields fieldsOf(SyncStatus& s) {
  std::lock_guard<std::mutex> lock(s.mutex());
  Fields f;
  f.folders = s.foldersToCreate();
  f.renames = s.toRename();
  f.deletes = s.toDelete();
  f.downloads = s.pendingDownloads();
  f.downloadBytes = s.downloadBytes();
  f.downloaded = s.downloaded();
  f.uploads = s.pendingUploads();
  f.held = s.heldUploads();
  f.uploadBytes = s.uploadBytes();
  f.uploaded = s.uploaded();
  f.parsedFiles = s.parsedFiles();
  f.parsedFolders = s.parsedFolders();
  f.failed = s.failed();
  f.syncing = s.bSyncing();
  f.parsing = s.bParsing();
  return f;
}

enum class Push { kNone, kUnforced, kForced };

// Records the pushes of one record, and checks that each runs inside the
// record's lock (another thread cannot take it meanwhile).
struct PushLog {
  std::vector<bool> forces;
  bool allLocked = true;
  SyncStatus::PushStatus callable() {
    return [this](SyncStatus& s, bool force) {
      forces.push_back(force);
      bool free = std::async(std::launch::async, [&s] {
                    if (!s.mutex().try_lock()) return false;
                    s.mutex().unlock();
                    return true;
                  }).get();
      if (free) allLocked = false;
    };
  }
};

struct UpdateCase {
  const char* name;
  std::function<void(SyncStatus&)> prepare;  // pushes here are not counted
  std::function<void(SyncStatus&)> update;
  std::function<void(Fields&)> change;       // from the prepared fields
  Push push;
};

TEST(SyncStatusTest, EachUpdateChangesTheRecordAndPushesByItsRule) {
  auto none = [](SyncStatus&) {};
  auto oneDownloadOneHeldUpload = [](SyncStatus& s) {
    s.addDownload(100);
    s.addDownloaded(40);
    s.addUpload(7);
    s.countHeldUpload();
  };
  const UpdateCase cases[] = {
      {"addDownload", none, [](SyncStatus& s) { s.addDownload(100); },
       [](Fields& f) { f.downloads = 1, f.downloadBytes = 100; }, Push::kUnforced},
      {"addUpload", none, [](SyncStatus& s) { s.addUpload(50); },
       [](Fields& f) { f.uploads = 1, f.uploadBytes = 50; }, Push::kUnforced},
      {"downloadDone, last one, held uploads only", oneDownloadOneHeldUpload,
       [](SyncStatus& s) { s.downloadDone(100); },
       [](Fields& f) { f.downloads = 0, f.downloadBytes = 0, f.downloaded = 0, f.syncing = false; },
       Push::kForced},
      {"downloadDone, more pending", [](SyncStatus& s) {
         s.addDownload(10);
         s.addDownload(20);
         s.addDownloaded(5);
       }, [](SyncStatus& s) { s.downloadDone(10); },
       [](Fields& f) { f.downloads = 1, f.syncing = true; }, Push::kUnforced},
      {"downloadDone, none pending", [](SyncStatus& s) { s.countFolderToCreate(); },
       [](SyncStatus& s) { s.downloadDone(10); }, [](Fields&) {}, Push::kNone},
      {"uploadDone, last one", [](SyncStatus& s) {
         s.addUpload(10);
         s.addUploaded(10);
       }, [](SyncStatus& s) { s.uploadDone(10); },
       [](Fields& f) { f.uploads = 0, f.uploadBytes = 0, f.uploaded = 0, f.syncing = false; },
       Push::kForced},
      {"uploadDone, a folder still to create", [](SyncStatus& s) {
         s.addUpload(10);
         s.countFolderToCreate();
       }, [](SyncStatus& s) { s.uploadDone(10); },
       [](Fields& f) { f.uploads = 0, f.uploadBytes = 0, f.syncing = true; }, Push::kUnforced},
      {"uploadDone, none pending", none, [](SyncStatus& s) { s.uploadDone(1); },
       [](Fields&) {}, Push::kNone},
      {"countFolderToCreate", none, [](SyncStatus& s) { s.countFolderToCreate(); },
       [](Fields& f) { f.folders = 1; }, Push::kUnforced},
      {"folderCreated, last one", [](SyncStatus& s) {
         s.countFolderToCreate();
         s.setSyncing(true);
       }, [](SyncStatus& s) { s.folderCreated(); },
       [](Fields& f) { f.folders = 0, f.syncing = false; }, Push::kUnforced},
      {"folderCreated, none pending", none, [](SyncStatus& s) { s.folderCreated(); },
       [](Fields&) {}, Push::kNone},
      {"countRename", none, [](SyncStatus& s) { s.countRename(); },
       [](Fields& f) { f.renames = 1; }, Push::kUnforced},
      {"renameDone, a delete pending", [](SyncStatus& s) {
         s.countRename();
         s.countDelete();
       }, [](SyncStatus& s) { s.renameDone(); },
       [](Fields& f) { f.renames = 0, f.syncing = true; }, Push::kUnforced},
      {"renameDone, none pending", none, [](SyncStatus& s) { s.renameDone(); },
       [](Fields&) {}, Push::kNone},
      {"countDelete", none, [](SyncStatus& s) { s.countDelete(); },
       [](Fields& f) { f.deletes = 1; }, Push::kUnforced},
      {"countHeldUpload", none, [](SyncStatus& s) { s.countHeldUpload(); },
       [](Fields& f) { f.held = 1; }, Push::kNone},
      {"addDownloaded", none, [](SyncStatus& s) { s.addDownloaded(30); },
       [](Fields& f) { f.downloaded = 30, f.syncing = true; }, Push::kUnforced},
      {"addUploaded", none, [](SyncStatus& s) { s.addUploaded(30); },
       [](Fields& f) { f.uploaded = 30, f.syncing = true; }, Push::kUnforced},
      {"subUploaded", [](SyncStatus& s) { s.addUploaded(30); },
       [](SyncStatus& s) { s.subUploaded(20); }, [](Fields& f) { f.uploaded = 10; },
       Push::kUnforced},
      {"subUploaded below zero", [](SyncStatus& s) { s.addUploaded(30); },
       [](SyncStatus& s) { s.subUploaded(50); }, [](Fields& f) { f.uploaded = 0; },
       Push::kUnforced},
      {"setCounts", oneDownloadOneHeldUpload,
       [](SyncStatus& s) { s.setCounts(1, 2, 3, 4, 5, 600, 700, 8); },
       [](Fields& f) {
         f.downloads = 1, f.uploads = 2, f.folders = 3, f.renames = 4, f.deletes = 5;
         f.downloadBytes = 600, f.uploadBytes = 700, f.failed = 8;
         f.downloaded = 0, f.uploaded = 0, f.held = 0;  // syncing stays
       }, Push::kForced},
      {"recompute, idle", [](SyncStatus& s) { s.setSyncing(true); },
       [](SyncStatus& s) { s.recompute(); }, [](Fields& f) { f.syncing = false; }, Push::kForced},
      {"recompute, pending", [](SyncStatus& s) { s.countDelete(); },
       [](SyncStatus& s) { s.recompute(); }, [](Fields& f) { f.syncing = true; }, Push::kForced},
      {"setParsing", none, [](SyncStatus& s) { s.setParsing(true); },
       [](Fields& f) { f.parsing = true; }, Push::kForced},
      {"setParseCounts", none, [](SyncStatus& s) { s.setParseCounts(7, 2); },
       [](Fields& f) { f.parsedFiles = 7, f.parsedFolders = 2; }, Push::kForced},
      {"setSyncing", none, [](SyncStatus& s) { s.setSyncing(true); },
       [](Fields& f) { f.syncing = true; }, Push::kForced},
      {"noteReport", none, [](SyncStatus& s) { s.noteReport(); }, [](Fields&) {}, Push::kForced},
      {"countedReports, news", [](SyncStatus& s) { s.noteReport(); },
       [](SyncStatus& s) { s.countedReports(1); }, [](Fields&) {}, Push::kForced},
      {"countedReports, none new", none, [](SyncStatus& s) { s.countedReports(0); },
       [](Fields&) {}, Push::kNone},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    PushLog log;
    SyncStatus status(4, log.callable());
    c.prepare(status);
    Fields expected = fieldsOf(status);
    c.change(expected);
    log.forces.clear();
    c.update(status);
    EXPECT_EQ(expected, fieldsOf(status));
    std::vector<bool> pushes;
    if (c.push != Push::kNone) pushes.push_back(c.push == Push::kForced);
    EXPECT_EQ(pushes, log.forces);
    EXPECT_TRUE(log.allLocked);
  }
}

TEST(SyncStatusTest, ScanAndSyncingUpdatesPrintTheirLines) {
  SyncStatus status(1, [](SyncStatus&, bool) {});
  ::testing::internal::CaptureStdout();
  status.setParsing(true);
  status.setParseCounts(1, 1);
  status.setSyncing(false);
  EXPECT_EQ("set Parsing...\nset Parsing...\nsetSyncing(bool syncing)...\n",
            ::testing::internal::GetCapturedStdout());
}

TEST(SyncStatusTest, PushSlotThrottlesUnforcedPushesToOnePer3Seconds) {
  SyncStatus status(1, [](SyncStatus&, bool) {});
  std::lock_guard<std::mutex> lock(status.mutex());
  const struct {
    bool force;
    int64_t now;
    bool taken;
  } steps[] = {
      {false, 100, true},   // the first push always goes out
      {false, 101, false},
      {false, 102, false},
      {true, 102, true},    // forced: always, and it counts as the last push
      {false, 104, false},
      {false, 105, true},
      {false, 50, false},   // the clock went back
      {true, 50, true},
      {false, 53, true},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.taken, status.takePushSlot(step.force, step.now)) << step.now;
  }
}

TEST(SyncStatusTest, PrintSyncInfoLine) {
  ::testing::internal::CaptureStdout();
  printSyncInfo(1, 2, 3, 4, 5, int64_t{1} << 40, 7);
  EXPECT_EQ("SYNC-INFO:1, 2, 3, 4, 5, 1099511627776, 7\n", ::testing::internal::GetCapturedStdout());
}

// A record wired to a StatusSender as the manager wires it, with a clock
// and a sleep under the test's control, sending to a real server.
class StatusSenderTest : public ::testing::Test {
 protected:
  void TearDown() override { config::resetConfig(); }

  std::string target(int32_t task, const std::string& encodedText, bool syncing, int failed) {
    return "/setSyncStatus?task=" + std::to_string(task) + "&text=" + encodedText +
           "&syncing=" + (syncing ? "true" : "false") + "&failed=" + std::to_string(failed);
  }

  ScopedDataDir _dataDir;
  TestHttpServer _server;
  std::atomic<int64_t> _now{1000};
  std::mutex _sleepMutex;
  std::vector<std::pair<int, size_t>> _sleeps;  // guarded by _sleepMutex: ms, requests seen
};

TEST_F(StatusSenderTest, ThrottledAndForcedPushesAsTheHostSeesThem) {
  config::languageType = 1;
  ::testing::internal::CaptureStdout();
  {
    ThreadPool pool(1);
    StatusSender sender(pool, _server.baseUrl(), [this] { return _now.load(); });
    SyncStatus status(3, [&sender](SyncStatus& s, bool force) { sender.push(s, force); });
    status.countFolderToCreate();              // sent
    _now += 1;
    status.countFolderToCreate();              // 1 s later: skipped
    status.setCounts(0, 0, 0, 0, 0, 0, 0, 4);  // forced: sent
    _now += 5;
    status.countDelete();                      // sent
    // Destroying the pool runs what is queued.
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::string>{
                target(3, "Waiting%20for%20sync.....New%20folders%3A1%20%20", false, 0),
                target(3, "Synchronized", false, 4),
                target(3, "Waiting%20for%20sync.....To%20delete%3A1%20%20", false, 4),
            }),
            _server.targets());
  EXPECT_NE(std::string::npos, out.find("displayText:Waiting for sync.....New folders:1  \n"));
  EXPECT_NE(std::string::npos, out.find("displayText:Synchronized\n"));
}

TEST_F(StatusSenderTest, ChineseTextIsSentAsPercentEncodedUtf8) {
  config::languageType = 0;
  {
    ThreadPool pool(1);
    StatusSender sender(pool, _server.baseUrl(), [this] { return _now.load(); });
    SyncStatus status(8, [&sender](SyncStatus& s, bool force) { sender.push(s, force); });
    status.setSyncing(false);
  }
  EXPECT_EQ(std::vector<std::string>{target(8, "%E5%B7%B2%E5%90%8C%E6%AD%A5", false, 0)},
            _server.targets());
}

TEST_F(StatusSenderTest, UnforcedIdleTextAfterASyncingOneWaitsASecondFirst) {
  config::languageType = 1;
  ::testing::internal::CaptureStdout();
  {
    ThreadPool pool(1);
    StatusSender sender(
        pool, _server.baseUrl(), [this] { return _now += 10; },  // never throttled
        [this](int millis) {
          std::lock_guard<std::mutex> lock(_sleepMutex);
          _sleeps.push_back({millis, _server.requestCount()});
        });
    SyncStatus status(2, [&sender](SyncStatus& s, bool force) { sender.push(s, force); });
    status.setSyncing(true);         // syncing, forced
    status.countFolderToCreate();    // syncing
    status.folderCreated();          // idle after syncing, unforced: waits
    status.countRename();            // idle after idle
    pool.enqueue([] {}).wait();      // the texts so far have been sent
    // At once on this thread; the idle flag stays as the last queued text left it.
    sender.notifyText(2, "Fetching updates from the cloud...");
    EXPECT_EQ(5u, _server.requestCount());
    status.renameDone();             // idle after idle
    status.addDownload(10);          // idle after idle
    status.addDownloaded(10);        // syncing
    status.downloadDone(10);         // idle after syncing, but forced: no wait
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::string>{
                target(2, "Synchronizing.....", true, 0),
                target(2, "Synchronizing.....New%20folders%3A1%20%20", true, 0),
                target(2, "Synchronized", false, 0),
                target(2, "Waiting%20for%20sync.....To%20rename%3A1%20%20", false, 0),
                target(2, "Fetching%20updates%20from%20the%20cloud...", true, 0),
                target(2, "Synchronized", false, 0),
                target(2, "Waiting%20for%20sync.....Files%20to%20download%3A1%20%20"
                          "0.0M%20%2F%200.0M%20%20", false, 0),
                target(2, "Synchronizing.....Files%20to%20download%3A1%20%20"
                          "0.0M%20%2F%200.0M%20%20", true, 0),
                target(2, "Synchronized", false, 0),
            }),
            _server.targets());
  // One wait of 1,000 ms, after two texts had reached the host and before the third.
  EXPECT_EQ((std::vector<std::pair<int, size_t>>{{1000, 2}}), _sleeps);
  size_t sleepLine = out.find("displayText:Synchronized\nNEED TO SLEEP FOR A WHILE HERE...\n");
  ASSERT_NE(std::string::npos, sleepLine) << out;
  EXPECT_EQ(std::string::npos, out.find("NEED TO SLEEP", sleepLine + 30));
}

TEST_F(StatusSenderTest, FirstUnforcedIdleTextWaitsToo) {
  config::languageType = 1;
  {
    ThreadPool pool(1);
    StatusSender sender(pool, _server.baseUrl(), [this] { return _now.load(); },
                        [this](int millis) {
                          std::lock_guard<std::mutex> lock(_sleepMutex);
                          _sleeps.push_back({millis, _server.requestCount()});
                        });
    SyncStatus status(2, [&sender](SyncStatus& s, bool force) { sender.push(s, force); });
    status.countDelete();
  }
  EXPECT_EQ((std::vector<std::pair<int, size_t>>{{1000, 0}}), _sleeps);
  EXPECT_EQ(1u, _server.requestCount());
}

// The host took a change in: a "synchronized" built before it is stale, and
// none is built until a database check has counted what the change brought.
TEST_F(StatusSenderTest, AReportedChangeOvertakesTheSynchronizedBeforeIt) {
  config::languageType = 1;
  std::promise<void> sleeping;
  std::promise<void> wake;
  std::shared_future<void> woken = wake.get_future().share();
  {
    ThreadPool pool(1);
    StatusSender sender(pool, _server.baseUrl(), [this] { return _now += 10; },
                        [&](int) {
                          sleeping.set_value();
                          woken.wait();
                        });
    SyncStatus status(4, [&sender](SyncStatus& s, bool force) { sender.push(s, force); });
    status.setSyncing(true);
    status.countFolderToCreate();
    status.folderCreated();         // idle after syncing: the sender waits with "Synchronized"
    sleeping.get_future().wait();
    status.noteReport();            // meanwhile the host reports a change
    uint64_t noted = status.reportsNoted();
    wake.set_value();
    status.setCounts(0, 0, 0, 0, 0, 0, 0, 0);  // counts read before the report was noted
    status.countedReports(noted - 1);
    status.countedReports(noted);   // the check that read after it
    status.countedReports(noted);   // nothing new: no push
  }
  EXPECT_EQ((std::vector<std::string>{
                target(4, "Synchronizing.....", true, 0),
                target(4, "Synchronizing.....New%20folders%3A1%20%20", true, 0),
                target(4, "Waiting%20for%20sync.....", false, 0),
                target(4, "Waiting%20for%20sync.....", false, 0),
                target(4, "Synchronized", false, 0),
            }),
            _server.targets());
}

TEST_F(StatusSenderTest, UpdatesFromManyThreadsEndInAConsistentRecord) {
  config::languageType = 1;
  {
    ThreadPool pool(1);
    StatusSender sender(pool, _server.baseUrl(), [this] { return _now.load(); },
                        [](int) {});
    SyncStatus status(6, [&sender](SyncStatus& s, bool force) { sender.push(s, force); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&status] {
        for (int i = 0; i < 25; i++) {
          status.addDownload(100);
          status.addDownloaded(50);
          status.countRename();
          status.renameDone();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 100; i++) status.downloadDone(100);
    Fields idle;
    EXPECT_EQ(idle, fieldsOf(status));
  }
  // Throttled to the first text; the last downloadDone forced the idle one.
  std::vector<std::string> targets = _server.targets();
  ASSERT_EQ(2u, targets.size());
  EXPECT_EQ(target(6, "Synchronized", false, 0), targets.back());
}

}  // namespace
}  // namespace tarvo
