// Task: one HTTP(S) exchange series that moves, or prepares moving, the
// content of one file (or asks for a batch upload token). It owns one libcurl
// easy handle and lives in cycles: prepare sets the handle up and adds it to
// the runner's multi handle, the runner transfers, finish judges the answer
// and says whether another cycle follows. Destroying a task writes its
// outcome (_resultCode) into the database; -1 writes nothing.
//
// Threads: a task is used only by the thread that runs its runner's pass
// (the engine's task thread); libcurl calls its callbacks there too.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "transfer/transfer_owner.h"

typedef struct json_t json_t;

namespace tarvo {

class TransferRunner;

class Task {
 public:
  static constexpr int32_t kTokenTask = 1;
  static constexpr int32_t kDownloader = 2;
  static constexpr int32_t kUploader = 3;

  Task(TransferOwner* owner, CURLM* mCurl);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  virtual int64_t getId() = 0;
  // Transfers on the calling thread without a runner (the task must have
  // been made without a multi handle): prepare, perform, finish, and one
  // more cycle when finish asks for it.
  virtual void run();
  virtual bool getBatchId(int64_t* out) = 0;
  virtual int32_t getType() = 0;
  virtual bool prepare(TransferRunner* queue) = 0;
  virtual bool finish(TransferRunner* queue) = 0;
  // Content that arrived lands in three steps, taken for a group of finished
  // tasks at once so that one transaction records them all before any takes
  // its place: clearForLanding (false: nothing to land), recordLanding
  // (inside the group's transaction), land. landingRolledBack comes between
  // the last two when the transaction did not commit.
  virtual bool clearForLanding() { return false; }
  virtual void recordLanding() {}
  virtual void landingRolledBack() {}
  virtual void land() {}

  void setCurlCode(int32_t code) { _curlCode = code; }
  // Takes the finished transfer's handle out of the runner's multi handle
  // before the task is destroyed.
  void releaseTransfer() { releaseHandle(); }
  int32_t resultCode() const { return _resultCode; }

  // How far apart the stall checks of content transfers are, in seconds
  // (45; tests shorten it).
  static void setStallCheckInterval(double seconds);

 protected:
  // Removes and cleans up the old handle, makes a new one (the process ends
  // with exitCode when libcurl cannot) and applies the set-up every request
  // shares: share object, DNS cache time, trusted authorities.
  void freshHandle(int exitCode);
  // Cookie file, URL (_url), connect time-out 10 s, private pointer.
  void requestOptions();
  // Collects the body into _response.
  void collectResponse();
  // Switches the progress and stall callback on, watching the download or
  // the upload direction.
  void watchStall(bool download);
  // Removes _curl from _mCurl (when both exist) and cleans it up.
  void releaseHandle();
  // Adds _curl to _mCurl when there is one.
  void addToMulti();
  // The HTTP status of the last response.
  int32_t readHttpCode();
  // True when the request completed with status 200; otherwise logs
  // "<what> failed: curlCode=..." or "...httpCode=..." with target.
  bool answeredOk(const char* what, const std::string& target);
  // The parsed body (owned by the caller), or null when it is empty ("strResp
  // is null") or not JSON (jsonFailure: a format line with one %s for the body).
  // logBody: logs "strResp: %s" first.
  json_t* parsedResponse(bool logBody, const char* jsonFailure);
  // _response as it may be logged: empty when it carries an upload token.
  const char* loggableResponse() const;
  // "https" or "http" (bSecureTransfer).
  static const char* scheme();
  // The address that asks for the content URL of one version of a file.
  static std::string originUrl(int64_t fileId, int32_t version);

  TransferOwner* _owner;  // not owned
  CURLM* _mCurl;          // the runner's; not owned; may be null
  CURL* _curl = nullptr;  // owned
  int32_t _step = 1;
  std::string _url;
  std::string _response;
  int32_t _curlCode = 0;
  int32_t _httpCode = 0;
  std::string _cookieFile;
  int32_t _resultCode = -1;
  // Stall detection of the running content transfer.
  double _lastCheckTime = 0;
  int64_t _lastCheckBytes = -1;
  bool _watchDown = true;

 private:
  static size_t writeResponse(char* data, size_t size, size_t count, void* task);
  static int onProgress(void* task, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow);
};

// Consecutive failures per record, shared by all sync folders; one table for
// downloads and one for uploads, each with its own lock. Row ids repeat
// across sync folders' databases, so a record is its sync id and row id.
class RetryTable {
 public:
  static constexpr int kLimit = 6;
  // Counts one more failure of the record. True when it is to be given up
  // (it had failed kLimit times already); its count is then forgotten.
  bool countFailure(int32_t syncId, int64_t id);
  void forget(int32_t syncId, int64_t id);
  void clear();  // tests

 private:
  std::mutex _mutex;
  std::map<std::pair<int32_t, int64_t>, int> _counts;  // guarded by _mutex
};

RetryTable& downloadRetries();
RetryTable& uploadRetries();

// The MD5 digest (32 lower-case hex digits) an "ETag:" header line names,
// quoted or not; empty for any other line.
std::string etagDigest(const std::string& headerLine);

// A header line without the spaces and line break around it.
std::string trimmedHeader(const char* data, size_t length);

// "%s" formatted into at most 1,023 characters.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvo
