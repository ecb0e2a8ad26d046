// The transfer tests' fixture: an emulator process shared by a suite, and per
// test a sync folder in a temporary folder with its real database.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/testing/fake_engine.h"
#include "util/test_dir.h"

typedef struct json_t json_t;

namespace tarvo {
namespace testing {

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

std::string md5Of(const std::string& content);
std::string readFileText(const std::string& path);

}  // namespace testing
}  // namespace tarvo
