#include "transfer/testing/fake_engine.h"

#include <curl/curl.h>
#include <jansson.h>

#include <random>

#include "util/config.h"
#include "engine/local_paths.h"
#include "transfer/http_downloader.h"
#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace testing {

FakeEngine::FakeEngine(const std::string& parent)
    : parentDir(parent), status(kSync, [](SyncStatus&, bool) {}) {
  db = std::make_unique<LocalDB>(kSync, this);
  db->openAndMigrate(true);
  runner = std::make_unique<TransferRunner>(this);
}

std::string FakeEngine::absolutePath(const std::string& relPath) const {
  return toAbsolutePath(parentDir, relPath);
}

void FakeEngine::withStatus(const std::function<void(SyncStatus&)>& f) {
  f(status);
  // Checked after f has run, so the update that reaches the limit raises the flag itself; a
  // running transfer then sees it through quitting() at its next progress call.
  if (quitAfterDownloaded >= 0 && status.downloaded() >= quitAfterDownloaded) bQuit = true;
}

bool FakeEngine::startDownload(const FileInfo& record) {
  if (!(record.actions & ACT_DOWNLOAD)) return false;
  runner->enqueue(new HTTPDownloader(this, record, runner->multi()));
  return true;
}

std::string FakeEngine::keepCloudVersionCopy(const FileInfo& record, const std::string& tempPath) {
  std::string copy = record.path + " copy";
  // The temporary file is moved, not copied: "./Root/a.txt" gives "./Root/a.txt copy". The empty
  // string on failure makes keepSkippedVersions report the version as being in the history
  // instead.
  if (renameBelow(parentDir, tempPath, absolutePath(copy)) != 0) return "";
  copiesKept.push_back(copy);
  return copy;
}

bool useEmulator(EmulatorProcess& emulator, const std::string& dataDir) {
  config::dataDir = dataDir;
  config::webHost = emulator.info("webHost");
  config::sessionId = emulator.info("sessionId");
  // The cookie line is in Netscape format with tab-separated fields: host, no subdomains, path,
  // not limited to HTTPS, expiry 0 for a session cookie, name and value.
  return writeTextFile(joinPath(dataDir, "cacert.pem"), emulator.caPem()) &&
         writeTextFile(joinPath(dataDir, "cookies.txt"),
                       emulator.host() + "\tFALSE\t/\tFALSE\t0\tsid\t" + config::sessionId + "\n");
}

namespace {

size_t appendText(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

RemoteFile remoteFileFrom(json_t* item) {
  RemoteFile r;
  json_t* id = json_object_get(item, "fileId");
  // The id is taken only from a JSON string; otherwise fileId stays -1, the mark of failure.
  // Jansson accepts a null item, so a missing record gives the defaults.
  if (json_is_string(id)) r.fileId = strtoll(json_string_value(id), nullptr, 10);
  r.version = static_cast<int32_t>(json_integer_value(json_object_get(item, "currentVersion")));
  r.size = json_integer_value(json_object_get(item, "currentVersionSize"));
  json_t* md5 = json_object_get(item, "md5");
  if (json_is_string(md5)) r.md5 = json_string_value(md5);
  return r;
}

RemoteFile putRemoteFile(EmulatorProcess& emulator, int64_t parentId, const std::string& name,
                         const std::string& content) {
  // The content goes up raw: the JSON form would not carry random bytes.
  CURL* curl = curl_easy_init();
  char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
  std::string url = emulator.info("controlUrl") + "/files?parentId=" +
                    std::to_string(parentId) + "&name=" + escaped;
  curl_free(escaped);
  std::string answer;
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(
      headers, ("Authorization: Bearer " + emulator.info("controlToken")).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy this body, so content must live until the transfer is done. The explicit
  // size is needed because random bytes may include zeros, where a string length would stop.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, content.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return RemoteFile();
  json_error_t error;
  json_t* root = json_loads(answer.c_str(), 0, &error);
  RemoteFile r = remoteFileFrom(json_object_get(root, "item"));
  json_decref(root);
  return r;
}

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  // The same seed gives the same bytes in every run, so a failing test can be repeated.
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

}  // namespace testing
}  // namespace tarvo
