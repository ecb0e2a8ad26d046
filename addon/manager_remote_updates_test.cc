// A handler against the emulator: listed changes are merged on the network
// thread and on the worker pool while the task thread sleeps, and a handler
// destroyed while a listing is still on its way neither waits for it nor is
// reached by it.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "util/config.h"
#include "addon/sync_manager.h"
#include "engine/storage_handler.h"
#include "server/routes.h"
#include "server/testing/emulator_process.h"
#include "store/local_db.h"
#include "store/store_test_support.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

using testing::EmulatorProcess;
using namespace std::chrono_literals;

constexpr int32_t kSyncId = 9;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1200; i++) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string idOf(json_t* answer) {
  json_t* id = json_object_get(json_object_get(answer, "item"), "fileId");
  std::string text = json_is_string(id) ? json_string_value(id) : "";
  json_decref(answer);
  return text;
}

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++) n++;
  return n;
}

// One emulator and one manager for the whole suite: the server session is
// process-wide, as in the host.
class RemoteUpdates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emulator = new EmulatorProcess();
    ASSERT_TRUE(emulator->start()) << emulator->error();
    data = new TestDir();
    ASSERT_TRUE(writeTextFile(*data / "cacert.pem", emulator->caPem()));
    config::resetConfig();
    config::dataDir = data->path();
    config::account = emulator->infoInt("userId");
    config::sessionId = emulator->info("sessionId");
    config::hiddenFileName = ".tarvo";
    config::connectorHost = emulator->host();
    config::webHost = emulator->info("webHost");
    createHostTables(*data / "db.sqlite");
    DirectDB host(*data / "db.sqlite");
    host.exec("INSERT INTO user VALUES(" + std::to_string(config::account) + ");");
  }
  static void TearDownTestSuite() {
    emulator->stop();
    delete emulator;
  }

  // Starts the manager the first time; later calls return it.
  static SyncManager* manager() {
    static SyncManager* instance = nullptr;  // lives until the process ends, as in the host
    if (!instance) {
      instance = new SyncManager();
      instance->initialize();
    }
    return instance;
  }

  static std::string newFolder(const std::string& parentId, const std::string& name) {
    return idOf(emulator->control(
        "POST", "/folders", "{\"parentId\":\"" + parentId + "\",\"name\":\"" + name + "\"}"));
  }

  static FileInfo item(const std::string& id) {
    json_t* answer = emulator->control("GET", "/items/" + id);
    FileInfo info = fileInfoFromJson(json_object_get(answer, "item"));
    json_decref(answer);
    return info;
  }

  // A sync folder of the host's table whose cloud root is rootId.
  static void addFolderRow(int32_t syncId, const std::string& folder, const std::string& rootId) {
    DirectDB(*data / "db.sqlite")
        .exec("INSERT INTO syncFolders(id, localPath, status, account, fileId, lastSyncTime) VALUES(" +
              std::to_string(syncId) + ", " + DirectDB::quote(folder) + ", 0, '" +
              std::to_string(config::account) + "', " + rootId + ", 0);");
  }

  // Waits until the emulator has no fault left, that is until every one fired.
  static bool faultsFired() {
    return eventually([] {
      json_t* faults = emulator->control("GET", "/faults");
      bool fired = json_array_size(json_object_get(faults, "faults")) == 0;
      json_decref(faults);
      return fired;
    });
  }

  static EmulatorProcess* emulator;
  static TestDir* data;
  TestDir local;
};

EmulatorProcess* RemoteUpdates::emulator = nullptr;
TestDir* RemoteUpdates::data = nullptr;

TEST_F(RemoteUpdates, PagesMergeWhileTheTaskThreadSleepsAndLateRepliesFindNoHandler) {
  std::string rootId = newFolder(emulator->info("homeId"), "R");
  ASSERT_FALSE(rootId.empty());
  ASSERT_FALSE(newFolder(rootId, "Sub").empty());
  for (int i = 0; i < 999; i++) {
    std::string body = "{\"parentId\":\"" + rootId + "\",\"name\":\"f" + std::to_string(i) +
                       ".txt\",\"content\":\"x\"}";
    ASSERT_FALSE(idOf(emulator->control("POST", "/files", body)).empty());
  }
  FileInfo root = item(rootId);
  std::string folder = local / "R";
  ASSERT_EQ(createFolder(folder), 0);
  addFolderRow(kSyncId, folder, rootId);

  ::testing::internal::CaptureStdout();
  manager()->addASync(kSyncId, 0, false, root, folder, {}, 1600000000);

  LocalDB reader(kSyncId, nullptr);
  reader.open();
  ASSERT_TRUE(eventually([&] { return reader.countFilesToFetch(kSyncId) == 999; }));
  EXPECT_TRUE(isDir(folder + "/Sub"));

  // A listing held back by the server: the handler goes meanwhile.
  std::string fault = std::string("{\"on\":\"route\",\"route\":\"") +
                      kRouteGetAllTouchedItemsByFolder + "\",\"action\":\"delay\",\"ms\":3000}";
  json_decref(emulator->control("POST", "/faults", fault));
  newFolder(rootId, "Late");
  manager()->resumeASync(kSyncId);
  ASSERT_TRUE(faultsFired()) << "the held listing never arrived";
  manager()->removeASync(kSyncId);
  EXPECT_TRUE(manager()->runningSyncIds().empty());
  // The held answer arrives now, for a handler that is gone.
  std::this_thread::sleep_for(4s);
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();

  size_t removal = out.find("------begin to delete StorageHandler:");
  ASSERT_NE(removal, std::string::npos);
  std::string before = out.substr(0, removal);
  std::string after = out.substr(removal);
  EXPECT_EQ(count(before, "-------------arraySize:1000-------------\n"), 1u);
  EXPECT_NE(after.find("_ptrTaskThread ended:"), std::string::npos);
  EXPECT_EQ(after.find("I AM HERE...\n"), std::string::npos)
      << "the held reply reached the handler, or its destruction waited for it";
  EXPECT_FALSE(isDir(folder + "/Late"));
}

// A folder creation answered after the task thread stopped waiting for it,
// and after the handler that sent it was destroyed: the reply finds no
// handler (under AddressSanitizer a write through the freed one fails the
// test), and the removed folder's progress record is gone with its handler.
TEST_F(RemoteUpdates, ALateServerReplyAfterTheFolderIsRemovedFindsNoHandler) {
  constexpr int32_t kLateId = 10;
  std::string rootId = newFolder(emulator->info("homeId"), "L");
  ASSERT_FALSE(rootId.empty());
  FileInfo root = item(rootId);
  std::string folder = local / "L";
  ASSERT_EQ(createFolder(folder), 0);
  addFolderRow(kLateId, folder, rootId);

  ::testing::internal::CaptureStdout();
  manager()->addASync(kLateId, 0, false, root, folder, {}, 1600000000);
  LocalDB reader(kLateId, nullptr);
  reader.open();
  FileInfo stored;
  ASSERT_TRUE(eventually([&] { return reader.getFileByPath("./L", -1, &stored); }));
  EXPECT_TRUE(manager()->hasStatus(kLateId));

  // The answer comes after the task thread's 10-second wait, well within
  // the request's 30-second time-out.
  std::string fault = std::string("{\"on\":\"route\",\"route\":\"") + kRouteCreateDir +
                      "\",\"action\":\"delay\",\"ms\":13000}";
  json_decref(emulator->control("POST", "/faults", fault));
  std::string made = folder + "/New";
  ASSERT_EQ(createFolder(made), 0);
  manager()->dispatchToHandler(made, [&](StorageHandler& h) { h.createAnItem(made); });
  manager()->resumeASync(kLateId);
  ASSERT_TRUE(faultsFired()) << "the folder creation was never sent";
  auto sent = std::chrono::steady_clock::now();
  manager()->removeASync(kLateId);
  EXPECT_TRUE(manager()->runningSyncIds().empty());
  EXPECT_FALSE(manager()->hasStatus(kLateId));
  std::this_thread::sleep_until(sent + 16s);
  fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();

  size_t removal = out.find("------begin to delete StorageHandler:");
  ASSERT_NE(removal, std::string::npos);
  size_t ended = out.find("============the storage has been stoped", removal);
  ASSERT_NE(ended, std::string::npos);
  EXPECT_NE(out.find("the new folder has been synchronized to the server...\n", ended),
            std::string::npos)
      << "the held answer did not arrive after the handler was gone";
}

}  // namespace
}  // namespace tarvo

// The manager and its server session live until the process ends.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
