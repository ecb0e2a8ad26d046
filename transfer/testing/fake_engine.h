// Test and benchmark support for the transfers: an engine stand-in with a
// real database and progress record that records what the tasks report, and
// the client set-up for an emulator (trust, cookie, web host, session).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/testing/emulator_process.h"
#include "store/local_db.h"
#include "store/local_db_owner.h"
#include "transfer/transfer_owner.h"
#include "transfer/transfer_runner.h"
#include "util/sync_status.h"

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
  std::string syncRoot() const override { return parentDir; }
  LocalDB& taskDb() override { return *db; }
  void withStatus(const std::function<void(SyncStatus&)>& f) override;
  void alert(const std::string& text, const std::string& action) override {
    alerts.push_back(text + "|" + action);
  }
  void fileLocked(int64_t fileId) override { lockedFiles.push_back(fileId); }
  void uploadTargetGone(const FileInfo& record) override { goneTargets.push_back(record.id); }
  bool startDownload(const FileInfo& record) override;
  // Answers clearPath and keeps what it was asked.
  bool clearForDownload(const FileInfo& record, const std::string& incomingDigest) override {
    clearsAsked.push_back(record.path + " " + incomingDigest);
    return clearPath;
  }
  // Keeps the content as "<path> copy" and what it was asked.
  std::string keepCloudVersionCopy(const FileInfo& record, const std::string& tempPath) override;
  void sendUploadsCompleted(int count, const int64_t* fileIds) override {
    completedMessages.emplace_back(fileIds, fileIds + count);
  }
  // Runs topUp when set; false otherwise.
  bool topUpTransfers() override { return topUp ? topUp() : false; }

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
  // When not negative: the stop flag goes up once this many bytes arrived.
  int64_t quitAfterDownloaded = -1;
  SyncStatus status;
  std::unique_ptr<LocalDB> db;
  std::unique_ptr<TransferRunner> runner;
  std::vector<std::string> alerts;  // "text|action"
  std::vector<int64_t> lockedFiles;
  std::vector<int64_t> goneTargets;  // record ids
  bool clearPath = true;
  std::vector<std::string> clearsAsked;  // "path incomingDigest"
  std::vector<std::string> copiesKept;   // the copies' relative paths
  std::vector<std::vector<int64_t>> completedMessages;
  std::function<bool()> topUp;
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

// Points the configuration at the emulator and writes cacert.pem and
// cookies.txt (the session cookie) into dataDir. False when a file could not
// be written.
bool useEmulator(EmulatorProcess& emulator, const std::string& dataDir);
// A file in folder parentId with this content, sent raw through the control
// interface (a new version when the name is taken). fileId -1 on failure.
RemoteFile putRemoteFile(EmulatorProcess& emulator, int64_t parentId, const std::string& name,
                         const std::string& content);
// The file of a server record (fileId, currentVersion, currentVersionSize, md5).
RemoteFile remoteFileFrom(json_t* item);
// `size` bytes that differ from offset to offset.
std::string randomBytes(size_t size, unsigned seed);

}  // namespace testing
}  // namespace tarvo
