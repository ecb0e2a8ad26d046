// Test support for the transfers: an emulator process shared by a suite, a
// sync folder in a temporary folder with its real database, and an engine
// stand-in that records what the tasks report.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "server/testing/emulator_process.h"
#include "store/local_db.h"
#include "store/local_db_owner.h"
#include "transfer/transfer_owner.h"
#include "transfer/transfer_runner.h"
#include "util/sync_status.h"
#include "util/test_dir.h"

typedef struct json_t json_t;

namespace tarvo {
namespace testing {

// Stands in for the storage handler: real database and progress record,
// alerts and server messages recorded.
class FakeEngine : public TransferOwner, public LocalDBOwner {
 public:
  static constexpr int32_t kSync = 1;

  explicit FakeEngine(const std::string& parentDir);

  bool quitting() const override { return bQuit; }
  int32_t transferSyncId() const override { return kSync; }
  std::string absolutePath(const std::string& relPath) const override;
  LocalDB& taskDb() override { return *db; }
  void withStatus(const std::function<void(SyncStatus&)>& f) override { f(status); }
  void alert(const std::string& text, const std::string& action) override {
    alerts.push_back(text + "|" + action);
  }
  void fileLocked(int64_t fileId) override { lockedFiles.push_back(fileId); }
  bool startDownload(const FileInfo& record) override;
  void sendUploadsCompleted(int count, const int64_t* fileIds) override {
    completedMessages.emplace_back(fileIds, fileIds + count);
  }

  int64_t rootFileId() override { return 0; }
  std::string uniqueId() override { return "1_1_1"; }
  void addFailure() override { ++failures; }
  void addDownload(int32_t, int64_t) override {}
  void addUpload(int32_t, int64_t) override {}
  void downloadDone(int32_t, int64_t) override { ++downloadsDone; }
  void uploadDone(int32_t, int64_t) override { ++uploadsDone; }
  void countFolderToCreate(int32_t) override {}
  void folderCreated(int32_t) override {}
  void countDelete(int32_t) override {}

  std::string parentDir;
  bool bQuit = false;
  SyncStatus status;
  std::unique_ptr<LocalDB> db;
  std::unique_ptr<TransferRunner> runner;
  std::vector<std::string> alerts;  // "text|action"
  std::vector<int64_t> lockedFiles;
  std::vector<std::vector<int64_t>> completedMessages;
  int failures = 0;
  int downloadsDone = 0;
  int uploadsDone = 0;
};

struct RemoteFile {
  int64_t fileId = -1;
  int32_t version = 0;
  int64_t size = 0;
  std::string md5;
};

// One emulator for the suite; per test a data folder (cacert.pem,
// cookies.txt with the session), a sync folder "Root" and its database.
class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static EmulatorProcess& emulator() { return *gEmulator; }
  static int64_t homeId();

  // A file in the cloud's home folder with this content (a new version when
  // the name is taken).
  RemoteFile putRemote(const std::string& name, const std::string& content);
  RemoteFile remoteItem(int64_t fileId);
  // A stored record waiting for download of `remote` as ./Root/<name>.
  FileInfo storeDownload(const std::string& name, const RemoteFile& remote,
                         int actions = ACT_VIEW | ACT_DOWNLOAD);
  // A local file ./Root/<name> and its stored record waiting for upload
  // (fileId -1: a new file into the home folder).
  FileInfo storeUpload(const std::string& name, const std::string& content, int64_t fileId = -1);
  FileInfo reload(const FileInfo& record);
  std::string localPath(const std::string& name) const;
  // The "http" log entries of a path, oldest first; owned by the caller.
  json_t* httpLog(const std::string& path);
  void clearLog();
  void addFault(const std::string& json);
  int failedRows();

  TestDir dataDir;
  TestDir syncParent;
  std::unique_ptr<FakeEngine> engine;

 private:
  static EmulatorProcess* gEmulator;
};

// `size` bytes that differ from offset to offset.
std::string randomBytes(size_t size, unsigned seed);
std::string md5Of(const std::string& content);
std::string readFileText(const std::string& path);

}  // namespace testing
}  // namespace tarvo
