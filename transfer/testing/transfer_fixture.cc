#include "transfer/testing/transfer_fixture.h"

#include <curl/curl.h>
#include <jansson.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <fstream>
#include <random>
#include <sstream>

#include "addon/config.h"
#include "engine/local_paths.h"
#include "store/settings.h"
#include "transfer/http_downloader.h"
#include "util/fs.h"

namespace tarvo {
namespace testing {

EmulatorProcess* TransferTest::gEmulator = nullptr;

FakeEngine::FakeEngine(const std::string& parent)
    : parentDir(parent), status(kSync, [](SyncStatus&, bool) {}) {
  db = std::make_unique<LocalDB>(kSync, this);
  db->openAndMigrate(true);
  runner = std::make_unique<TransferRunner>(this);
}

std::string FakeEngine::absolutePath(const std::string& relPath) const {
  return toAbsolutePath(parentDir, relPath);
}

bool FakeEngine::startDownload(const FileInfo& record) {
  if (!(record.actions & ACT_DOWNLOAD)) return false;
  runner->enqueue(new HTTPDownloader(this, record, runner->multi()));
  return true;
}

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
  config::dataDir = dataDir.path();
  config::webHost = emulator().info("webHost");
  config::sessionId = emulator().info("sessionId");
  ASSERT_TRUE(writeTextFile(dataDir / "cacert.pem", emulator().caPem()));
  ASSERT_TRUE(writeTextFile(dataDir / "cookies.txt",
                            emulator().host() + "\tFALSE\t/\tFALSE\t0\tsid\t" +
                                config::sessionId + "\n"));
  ASSERT_EQ(createFolder(syncParent / "Root"), 0);
  engine = std::make_unique<FakeEngine>(syncParent.path());
  Task::setStallCheckInterval(45);
  downloadRetries().clear();
  uploadRetries().clear();
}

void TransferTest::TearDown() {
  engine.reset();
  json_decref(emulator().control("DELETE", "/faults"));
  json_decref(emulator().control("POST", "/users/" + emulator().info("userId") + "/limits",
                                 "{\"quota\":-1,\"maxFileSize\":-1,\"trafficLimit\":-1}"));
  config::resetConfig();
}

namespace {

size_t appendText(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

RemoteFile remoteFrom(json_t* item) {
  RemoteFile r;
  json_t* id = json_object_get(item, "fileId");
  if (json_is_string(id)) r.fileId = strtoll(json_string_value(id), nullptr, 10);
  r.version = static_cast<int32_t>(json_integer_value(json_object_get(item, "currentVersion")));
  r.size = json_integer_value(json_object_get(item, "currentVersionSize"));
  json_t* md5 = json_object_get(item, "md5");
  if (json_is_string(md5)) r.md5 = json_string_value(md5);
  return r;
}

}  // namespace

RemoteFile TransferTest::putRemote(const std::string& name, const std::string& content) {
  // The content goes up raw: the JSON form would not carry random bytes.
  CURL* curl = curl_easy_init();
  char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
  std::string url = emulator().info("controlUrl") + "/files?parentId=" +
                    std::to_string(homeId()) + "&name=" + escaped;
  curl_free(escaped);
  std::string answer;
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(
      headers, ("Authorization: Bearer " + emulator().info("controlToken")).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, content.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(rc, CURLE_OK);
  json_error_t error;
  json_t* root = json_loads(answer.c_str(), 0, &error);
  RemoteFile r = remoteFrom(json_object_get(root, "item"));
  json_decref(root);
  EXPECT_NE(r.fileId, -1) << answer;
  return r;
}

RemoteFile TransferTest::remoteItem(int64_t fileId) {
  json_t* root = emulator().control("GET", "/items/" + std::to_string(fileId));
  json_t* item = json_object_get(root, "item");
  RemoteFile r = remoteFrom(item ? item : root);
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

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

std::string md5Of(const std::string& content) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testing
}  // namespace tarvo
