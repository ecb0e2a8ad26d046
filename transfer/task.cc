/*
 * Drives the request cycles that transfer tasks share and counts repeated failures. Each cycle
 * takes a fresh libcurl handle, gets its options from members such as _url, transfers, and leaves
 * a curl code, a status and a body for the judging helpers, which must read the status before the
 * handle is released. Handles share DNS entries and cookies through one process-wide object
 * guarded by locks. A progress callback ends transfers that stall or that run on after the owner
 * is quitting.
 */
#include "transfer/task.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "util/config.h"
#include <jansson.h>

#include "util/fatal.h"
#include "util/fs.h"
#include "util/tls_trust.h"

namespace tarvo {

namespace {

double gStallCheckInterval = 45.0;

// The share object of all easy handles: DNS cache and cookies, one lock per
// kind of shared data so handles on different threads may use it at once.
std::mutex gShareCreateLock;
CURLSH* gShare = nullptr;
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

CURLSH* sharedObject() {
  // Held until the options are set, so a second thread cannot get the share object before its lock
  // callbacks are in place.
  std::lock_guard<std::mutex> lock(gShareCreateLock);
  if (!gShare) {
    gShare = curl_share_init();
    curl_share_setopt(gShare, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(gShare, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(gShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(gShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  return gShare;
}

}  // namespace

// A blank line leaves start equal to length and gives an empty string; the second loop stops at
// start, so length cannot wrap below zero.
std::string trimmedHeader(const char* data, size_t length) {
  size_t start = 0;
  while (start < length && isspace(static_cast<unsigned char>(data[start]))) ++start;
  while (length > start && isspace(static_cast<unsigned char>(data[length - 1]))) --length;
  return std::string(data + start, length - start);
}

std::string etagDigest(const std::string& line) {
  if (strncasecmp(line.c_str(), "etag:", 5) != 0) return "";
  std::string value = trimmedHeader(line.c_str() + 5, line.size() - 5);
  // 32 digits in quotes make 34 characters. A weak tag (W/ in front) or a quoted one ending in -2
  // has 36 and is refused below, so the caller sees no digest rather than a doubtful one.
  if (value.size() == 34 && value.front() == '"' && value.back() == '"') value = value.substr(1, 32);
  if (value.size() != 32) return "";
  for (char& c : value) {
    if (!isxdigit(static_cast<unsigned char>(c))) return "";
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return value;
}

std::string formatText(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

Task::Task(TransferOwner* owner, CURLM* mCurl)
    : _owner(owner),
      _mCurl(mCurl),
      _cookieFile(wideToAnsi(utf8ToWide(joinPath(config::dataDir, "cookies.txt")))) {}

Task::~Task() {
  printf("deconstruct Task::~Task,_curl:%p, _mCurl:%p\n", static_cast<void*>(_curl),
         static_cast<void*>(_mCurl));
}

void Task::run() {
  if (_owner->quitting()) return;
  // Every cycle either ends the task or moves it on (step 2, next block).
  while (!_owner->quitting()) {
    // A prepare that returns false ends the run with nothing landed. After the loop the landing
    // steps run for this one task, with no group transaction around recordLanding.
    if (!prepare(nullptr)) return;
    _curlCode = curl_easy_perform(_curl);
    if (finish(nullptr)) break;
  }
  if (clearForLanding()) {
    recordLanding();
    land();
  }
}

void Task::setStallCheckInterval(double seconds) { gStallCheckInterval = seconds; }

void Task::freshHandle(int exitCode) {
  // Options stick to a handle, so a new one for each cycle keeps the last cycle's callbacks and
  // time-outs from applying to the next request.
  releaseHandle();
  _curl = curl_easy_init();
  if (!_curl) fatalExit(exitCode, "can't initialize the curl, now exiting...\n");
  curl_easy_setopt(_curl, CURLOPT_SHARE, sharedObject());
  curl_easy_setopt(_curl, CURLOPT_DNS_CACHE_TIMEOUT, 300L);
  // Without it libcurl swaps the SIGPIPE handler around every call on every
  // handle; sockets are written with MSG_NOSIGNAL either way.
  curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
  trustAuthoritiesInCurl(_curl);
}

void Task::requestOptions() {
  // Only read, as no cookie jar is set. libcurl copies the path and the URL, so _url must be right
  // before this call and may change after it.
  curl_easy_setopt(_curl, CURLOPT_COOKIEFILE, _cookieFile.c_str());
  curl_easy_setopt(_curl, CURLOPT_URL, _url.c_str());
  curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(_curl, CURLOPT_PRIVATE, this);
}

void Task::collectResponse() {
  curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, writeResponse);
  // The body is appended, so _response has to be empty before the cycle starts, or two answers
  // would run together and fail to parse.
  curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &_response);
}

void Task::watchStall(bool download) {
  _watchDown = download;
  _lastCheckTime = 0;
  // No byte count equals -1, so the first check can only record one; a stall is found at the
  // second check at the earliest.
  _lastCheckBytes = -1;
  curl_easy_setopt(_curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(_curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(_curl, CURLOPT_NOPROGRESS, 0L);
}

void Task::releaseHandle() {
  if (!_curl) return;
  if (_mCurl) curl_multi_remove_handle(_mCurl, _curl);
  curl_easy_cleanup(_curl);
  _curl = nullptr;
}

void Task::addToMulti() {
  if (_mCurl && _curl) curl_multi_add_handle(_mCurl, _curl);
}

int32_t Task::readHttpCode() {
  long status = 0;
  if (_curl) curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &status);
  _httpCode = static_cast<int32_t>(status);
  return _httpCode;
}

bool Task::answeredOk(const char* what, const std::string& target) {
  // The curl code comes first because a transfer cut off midway may already have status 200. On
  // this path _httpCode keeps its earlier value.
  if (_curlCode != CURLE_OK) {
    printf("%s failed: curlCode=%d----------%s\n", what, _curlCode, target.c_str());
    return false;
  }
  if (readHttpCode() != 200) {
    printf("%s failed: httpCode=%ld----------%s\n", what, static_cast<long>(_httpCode),
           target.c_str());
    return false;
  }
  return true;
}

json_t* Task::parsedResponse(bool logBody, const char* jsonFailure) {
  if (logBody) printf("strResp: %s\n", loggableResponse());
  if (_response.empty()) {
    printf("strResp is null\n");
    return nullptr;
  }
  json_error_t error;
  json_t* root = json_loads(_response.c_str(), 0, &error);
  if (!root) printf(jsonFailure, loggableResponse());
  return root;
}

const char* Task::loggableResponse() const {
  return _response.find("uploadToken") == std::string::npos ? _response.c_str() : "";
}

std::string Task::originUrl(int64_t fileId, int32_t version) {
  return formatText("%s://%s/netdrive/getOriginFileUrl.do?fileId=%lld&version=%d", scheme(),
                    config::webHost.c_str(), static_cast<long long>(fileId), version);
}

const char* Task::scheme() { return config::bSecureTransfer ? "https" : "http"; }

size_t Task::writeResponse(char* data, size_t size, size_t count, void* response) {
  static_cast<std::string*>(response)->append(data, size * count);
  return size * count;
}

int Task::onProgress(void* p, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                     curl_off_t upNow) {
  Task* task = static_cast<Task*>(p);
  if (task->_owner->quitting()) return 1;
  double elapsed = 0;
  curl_easy_getinfo(task->_curl, CURLINFO_TOTAL_TIME, &elapsed);
  curl_off_t now = task->_watchDown ? downNow : upNow;
  curl_off_t total = task->_watchDown ? downTotal : upTotal;
  // An upload whose body is all sent (into the socket's buffers, for a small
  // one) still waits for its answer: that wait is watched by the answer's
  // bytes, or it would last for ever. A download whose size was never
  // announced (compressed, no length) reports a total of 0: it is watched
  // all the same.
  bool awaitingAnswer = !task->_watchDown && now >= total;
  bool sizeUnknown = task->_watchDown && total == 0;
  // With 1,000 of 1,000 bytes sent and no answer yet, now stays at 1,000 from check to check, so
  // the wait counts as a stall; the first answer bytes raise it.
  if (awaitingAnswer) now = upNow + downNow;
  else if (now >= total && !sizeUnknown) return 0;
  if (elapsed - task->_lastCheckTime < gStallCheckInterval) return 0;
  // With checks 45 s apart, a transfer silent from the start is recorded at about 45 s and ended
  // at about 90 s. Returning 1 makes libcurl fail it with CURLE_ABORTED_BY_CALLBACK.
  if (now == task->_lastCheckBytes) {
    printf("long time no new data, quit this task now...\n");
    return 1;
  }
  task->_lastCheckTime = elapsed;
  task->_lastCheckBytes = now;
  fprintf(stderr, "TOTAL TIME: %f \r\n", elapsed);
  fprintf(stderr, "UP: %lld of %lld  DOWN: %lld of %lld\r\n", static_cast<long long>(upNow),
          static_cast<long long>(upTotal), static_cast<long long>(downNow),
          static_cast<long long>(downTotal));
  return 0;
}

bool RetryTable::countFailure(int32_t syncId, int64_t id) {
  std::lock_guard<std::mutex> lock(_mutex);
  int& count = _counts[{syncId, id}];
  // A new record starts at 0. Failures one to six raise the count to 6 and return false; the
  // seventh returns true and erases the entry, so the next one counts as a first again.
  if (count < kLimit) {
    ++count;
    return false;
  }
  _counts.erase({syncId, id});
  return true;
}

void RetryTable::forget(int32_t syncId, int64_t id) {
  std::lock_guard<std::mutex> lock(_mutex);
  _counts.erase({syncId, id});
}

void RetryTable::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  _counts.clear();
}

RetryTable& downloadRetries() {
  static RetryTable* table = new RetryTable;  // lives until the process ends
  return *table;
}

RetryTable& uploadRetries() {
  static RetryTable* table = new RetryTable;
  return *table;
}

}  // namespace tarvo
