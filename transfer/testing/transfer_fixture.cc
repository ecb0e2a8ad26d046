/*
 * Gives each transfer test a fresh engine and configuration against one emulator shared by the
 * suite. Since the emulator and some transfer settings outlive a test, SetUp resets the
 * process-wide state and TearDown restores the server's. The store helpers create matching
 * database rows and files, and the remote helpers read or change the server's side, so a test can
 * compare both after a transfer.
 */
#include "transfer/testing/transfer_fixture.h"

#include <curl/curl.h>
#include <jansson.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "util/config.h"
#include "transfer/task.h"
#include "util/fs.h"

namespace tarvo {
namespace testing {

EmulatorProcess* TransferTest::gEmulator = nullptr;

void TransferTest::SetUpTestSuite() {
  curl_global_init(CURL_GLOBAL_ALL);
  gEmulator = new EmulatorProcess;
  ASSERT_TRUE(gEmulator->start()) << gEmulator->error();
}

void TransferTest::TearDownTestSuite() {
  delete gEmulator;
  gEmulator = nullptr;
}

int64_t TransferTest::homeId() { return gEmulator->infoInt("homeId"); }

void TransferTest::SetUp() {
  ASSERT_NE(gEmulator, nullptr);
  config::resetConfig();
  config::languageType = 1;
  ASSERT_TRUE(useEmulator(emulator(), dataDir.path()));
  ASSERT_EQ(createFolder(syncParent / "Root"), 0);
  engine = std::make_unique<FakeEngine>(syncParent.path());
  Task::setStallCheckInterval(45);
  // The retry tables are process-wide and keyed by sync id and row id. Each engine uses the same
  // sync id and row ids may repeat, so old counts could make a record give up early.
  downloadRetries().clear();
  uploadRetries().clear();
}

void TransferTest::TearDown() {
  // The engine goes first, so its runner and database are destroyed while the configuration is
  // still in place. The requests after it undo what a test may have changed on the shared
  // emulator.
  engine.reset();
  json_decref(emulator().control("DELETE", "/faults"));
  json_decref(emulator().control("POST", "/config", R"({"uploadStall":45})"));
  json_decref(emulator().control("POST", "/users/" + emulator().info("userId") + "/limits",
                                 "{\"quota\":-1,\"maxFileSize\":-1,\"trafficLimit\":-1}"));
  config::resetConfig();
}

RemoteFile TransferTest::putRemote(const std::string& name, const std::string& content) {
  RemoteFile r = putRemoteFile(emulator(), homeId(), name, content);
  // EXPECT rather than ASSERT, because a fatal googletest assertion can only be used in a function
  // returning void.
  EXPECT_NE(r.fileId, -1) << name;
  return r;
}

RemoteFile TransferTest::remoteItem(int64_t fileId) {
  json_t* root = emulator().control("GET", "/items/" + std::to_string(fileId));
  json_t* item = json_object_get(root, "item");
  // The answer may wrap the record in "item" or be the record itself. item is borrowed from root,
  // so it is read before root is released.
  RemoteFile r = remoteFileFrom(item ? item : root);
  json_decref(root);
  return r;
}

std::string TransferTest::localPath(const std::string& name) const {
  return joinPath(syncParent / "Root", name);
}

FileInfo TransferTest::storeDownload(const std::string& name, const RemoteFile& remote,
                                     int actions) {
  FileInfo r;
  r.type = TYPE_FILE;
  r.fileId = remote.fileId;
  r.fileName = name;
  r.path = "./Root/" + name;
  r.parentId = homeId();
  r.l_status = L_TO_DOWNLOAD;
  r.currentVersion = remote.version;
  r.latestVersion = remote.version;
  r.currentVersionSize = remote.size;
  r.fileSize = remote.size;
  r.actions = actions;
  engine->db->insertFile(FakeEngine::kSync, r);
  // Read back so that the returned record carries the row's id, which reload needs.
  EXPECT_TRUE(engine->db->getFileByPath(r.path, -1, &r));
  return r;
}

FileInfo TransferTest::storeUpload(const std::string& name, const std::string& content,
                                   int64_t fileId) {
  EXPECT_TRUE(writeTextFile(localPath(name), content));
  FileInfo r;
  r.type = TYPE_FILE;
  r.fileId = fileId;
  r.fileName = name;
  r.path = "./Root/" + name;
  r.parentId = homeId();
  // A fileId of -1 means the server has no such file yet, so the row asks for a creation; another
  // id makes it a change to an existing file.
  r.l_status = fileId == -1 ? L_TO_CREATE : L_LOCAL_MODIFIED;
  r.currentVersionSize = static_cast<int64_t>(content.size());
  r.fileSize = r.currentVersionSize;
  r.actions = 0xFFF;
  r.batchId = homeId();
  engine->db->insertFile(FakeEngine::kSync, r);
  EXPECT_TRUE(engine->db->getFileByPath(r.path, -1, &r));
  return r;
}

FileInfo TransferTest::reload(const FileInfo& record) {
  FileInfo out;
  EXPECT_TRUE(engine->db->getFileById(record.id, &out));
  return out;
}

json_t* TransferTest::httpLog(const std::string& path) {
  json_t* all = emulator().logEntries("http");
  // Entries match by the start of their path, so a query string after it does no harm.
  // json_array_append takes its own reference, which keeps them alive once all is released; the
  // caller releases the result.
  json_t* result = json_array();
  size_t i;
  json_t* entry;
  json_array_foreach(all, i, entry) {
    json_t* p = json_object_get(entry, "path");
    if (json_is_string(p) && std::string(json_string_value(p)).compare(0, path.size(), path) == 0)
      json_array_append(result, entry);
  }
  json_decref(all);
  return result;
}

void TransferTest::clearLog() { json_decref(emulator().control("DELETE", "/log")); }

void TransferTest::addFault(const std::string& json) {
  json_t* answer = emulator().control("POST", "/faults", json);
  ASSERT_NE(answer, nullptr) << json;
  json_decref(answer);
}

int TransferTest::failedRows() { return engine->db->countFailedFiles(); }

std::string md5Of(const std::string& content) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
  char text[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // at index 32, hence 33 characters. Byte 0x0a becomes "0a".
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  out << in.rdbuf();
  return out.str();
}

}  // namespace testing
}  // namespace tarvo
