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

TEST(RemoteUpdates, PagesMergeWhileTheTaskThreadSleepsAndLateRepliesFindNoHandler) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.start()) << emulator.error();
  TestDir data;
  TestDir local;
  ASSERT_TRUE(writeTextFile(data / "cacert.pem", emulator.caPem()));
  config::resetConfig();
  config::dataDir = data.path();
  config::account = emulator.infoInt("userId");
  config::sessionId = emulator.info("sessionId");
  config::hiddenFileName = ".tarvo";
  config::connectorHost = emulator.host();
  config::webHost = emulator.info("webHost");
  {
    createHostTables(data / "db.sqlite");
    DirectDB host(data / "db.sqlite");
    host.exec("INSERT INTO user VALUES(" + std::to_string(config::account) + ");");
  }

  // The cloud: a folder of one subfolder and 999 files, so that the listing
  // (the folder itself first) takes a full page and one more: every file
  // recorded means the second page came through the worker pool.
  std::string home = emulator.info("homeId");
  std::string rootId =
      idOf(emulator.control("POST", "/folders", "{\"parentId\":\"" + home + "\",\"name\":\"R\"}"));
  ASSERT_FALSE(rootId.empty());
  ASSERT_FALSE(
      idOf(emulator.control("POST", "/folders", "{\"parentId\":\"" + rootId + "\",\"name\":\"Sub\"}"))
          .empty());
  for (int i = 0; i < 999; i++) {
    std::string body = "{\"parentId\":\"" + rootId + "\",\"name\":\"f" + std::to_string(i) +
                       ".txt\",\"content\":\"x\"}";
    ASSERT_FALSE(idOf(emulator.control("POST", "/files", body)).empty());
  }
  json_t* rootAnswer = emulator.control("GET", "/items/" + rootId);
  FileInfo root = fileInfoFromJson(json_object_get(rootAnswer, "item"));
  json_decref(rootAnswer);
  std::string folder = local / "R";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  DirectDB(data / "db.sqlite")
      .exec("INSERT INTO syncFolders(id, localPath, status, account, fileId, lastSyncTime) VALUES(" +
            std::to_string(kSyncId) + ", " + DirectDB::quote(folder) + ", 0, '" +
            std::to_string(config::account) + "', " + rootId + ", 0);");

  ::testing::internal::CaptureStdout();
  static SyncManager* manager = nullptr;  // lives until the process ends, as in the host
  manager = new SyncManager();
  manager->initialize();
  manager->addASync(kSyncId, 0, false, root, folder, {}, 1600000000);

  LocalDB reader(kSyncId, nullptr);
  reader.open();
  ASSERT_TRUE(eventually([&] { return reader.countFilesToFetch(kSyncId) == 999; }));
  EXPECT_TRUE(isDir(folder + "/Sub"));

  // A listing held back by the server: the handler goes meanwhile.
  std::string fault = std::string("{\"on\":\"route\",\"route\":\"") +
                      kRouteGetAllTouchedItemsByFolder + "\",\"action\":\"delay\",\"ms\":3000}";
  json_decref(emulator.control("POST", "/faults", fault));
  idOf(emulator.control("POST", "/folders", "{\"parentId\":\"" + rootId + "\",\"name\":\"Late\"}"));
  manager->resumeASync(kSyncId);
  ASSERT_TRUE(eventually([&] {
    json_t* faults = emulator.control("GET", "/faults");
    bool fired = json_array_size(json_object_get(faults, "faults")) == 0;
    json_decref(faults);
    return fired;
  })) << "the held listing never arrived";
  manager->removeASync(kSyncId);
  EXPECT_TRUE(manager->runningSyncIds().empty());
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
  emulator.stop();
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
