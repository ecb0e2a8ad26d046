#include "transfer/transfer_runner.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

#include "store/local_db.h"
#include "transfer/http_downloader.h"
#include "transfer/http_uploader.h"
#include "transfer/token_task.h"
#include "util/config.h"
#include "util/fatal.h"
#include "util/fs.h"

namespace tarvo {

namespace {

// How many outcomes, or how old the oldest, before they are written. Short
// enough that a record's state lags its transfer by little; long enough
// that small files share their commits.
constexpr size_t kOutcomeGroup = 1024;
constexpr std::chrono::milliseconds kOutcomeAge(1000);

// Whether the host has been told that the web host cannot be reached since
// it was last reached; one web host serves every sync folder.
std::atomic<bool> webHostUnreachableTold{false};

constexpr int kMaxPauseSeconds = 60;

}  // namespace

int connectionPauseSeconds(int failedPasses) {
  if (failedPasses < 1) return 0;
  if (failedPasses > 5) return kMaxPauseSeconds;
  return std::min(kMaxPauseSeconds, 1 << failedPasses);
}

bool isConnectionFailure(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

TransferRunner::TransferRunner(TransferOwner* owner) : _owner(owner), _mCurl(curl_multi_init()) {
  curl_multi_setopt(_mCurl, CURLMOPT_MAXCONNECTS, 9L);
}

TransferRunner::~TransferRunner() {
  writeOutcomes(true);
  dropQueue();
  curl_multi_cleanup(_mCurl);
}

void TransferRunner::enqueue(Task* task) {
  printf("set _bRuning true\n");
  int64_t id = task->getId();
  if (_taskIds.count(id)) {
    delete task;
    return;
  }
  _tasks.push_back(task);
  _taskIds[id] = std::prev(_tasks.end());
}

Task* TransferRunner::dequeue() {
  if (_owner->quitting()) return nullptr;
  std::lock_guard<std::mutex> lock(_queueMutex);
  if (_tasks.empty()) return nullptr;
  Task* task = _tasks.front();
  _tasks.pop_front();
  _taskIds.erase(task->getId());
  return task;
}

size_t TransferRunner::queued() {
  std::lock_guard<std::mutex> lock(_queueMutex);
  return _tasks.size();
}

void TransferRunner::setToken(int64_t batchId, const std::string& token) {
  std::lock_guard<std::mutex> lock(_tokenMutex);
  _tokens[batchId] = token;
  _tokensOfThisPass.insert(batchId);
}

bool TransferRunner::tokenOfThisPass(int64_t batchId) {
  std::lock_guard<std::mutex> lock(_tokenMutex);
  return _tokensOfThisPass.count(batchId) != 0;
}

bool TransferRunner::getToken(int64_t batchId, std::string* out) {
  std::lock_guard<std::mutex> lock(_tokenMutex);
  auto it = _tokens.find(batchId);
  if (it == _tokens.end()) return false;
  *out = it->second;
  return true;
}

void TransferRunner::prepareOrDrop(Task* task) {
  if (task->prepare(this)) {
    ++_running;
    _peakRunning = std::max(_peakRunning, _running);
  } else {
    printf("PREPARE FAILED:%p\n", static_cast<void*>(task));
    retire(task);
  }
}

void TransferRunner::retire(Task* task) {
  task->releaseTransfer();
  if (_retired.empty()) _firstRetired = std::chrono::steady_clock::now();
  _retired.push_back(task);
  writeOutcomes(false);
}

void TransferRunner::writeOutcomes(bool force) {
  if (_retired.empty()) return;
  if (!force && _retired.size() < kOutcomeGroup &&
      std::chrono::steady_clock::now() - _firstRetired < kOutcomeAge)
    return;
  // Should another connection hold the file past the busy timeout, each
  // outcome is written on its own, as far as it gets.
  LocalDB& db = _owner->taskDb();
  // Arrived contents: recorded in one transaction, then put in place.
  std::vector<Task*> landing;
  for (Task* task : _retired)
    if (task->clearForLanding()) landing.push_back(task);
  if (!landing.empty()) {
    bool grouped = db.tryBeginT();
    for (Task* task : landing) task->recordLanding();
    // Rolled back: nothing may take its place unrecorded.
    if (grouped && db.endT() != 0)
      for (Task* task : landing) task->landingRolledBack();
    for (Task* task : landing) task->land();
  }
  bool grouped = db.tryBeginT();
  for (Task* task : _retired) delete task;
  // Rolled back, the outcomes are as after the process ended before writing
  // them: the records still call for the work, which the next passes redo.
  if (grouped && db.endT() != 0)
    printf("the outcomes of the finished transfers are not recorded: they are redone\n");
  _retired.clear();
}

void TransferRunner::startNext() {
  while (_running < kMaxRunning) {
    Task* task = dequeue();
    if (!task) return;
    prepareOrDrop(task);
  }
}

int TransferRunner::startPass() {
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    if (_tasks.empty()) return 0;
    if (_tasks.size() >= 3) {
      std::set<int64_t> batches;
      for (Task* task : _tasks) {
        int64_t batchId;
        if (task->getBatchId(&batchId) && batchId != -1 && batchId != 0) batches.insert(batchId);
      }
      if (!batches.empty()) {
        int64_t folderSize = _owner->taskDb().sumFilesToUpload(_owner->transferSyncId());
        int created = 0;
        for (int64_t batchId : batches) {
          if (created == kMaxRunning) break;
          Task* check = new TokenTask(_owner, _mCurl, batchId, folderSize);
          check->prepare(this);
          ++_running;
          ++created;
        }
        printf("now we need to get a batch token\n");
        return created;
      }
    }
    printf("QueueSize:%zd\n", static_cast<ssize_t>(_tasks.size()));
  }
  startNext();
  return 0;
}

void TransferRunner::dropQueue() {
  std::lock_guard<std::mutex> lock(_queueMutex);
  for (Task* task : _tasks) delete task;
  _tasks.clear();
  _taskIds.clear();
}

void TransferRunner::noteConnectionOutcome(bool reached, bool connectionFailed) {
  if (reached) {
    _failedPasses = 0;
    webHostUnreachableTold = false;
    return;
  }
  if (!connectionFailed) return;
  ++_failedPasses;
  int pause = connectionPauseSeconds(_failedPasses);
  _pauseUntil = std::chrono::steady_clock::now() + std::chrono::seconds(pause);
  printf("the web host can not be reached, the next transfers in %d seconds\n", pause);
  if (!webHostUnreachableTold.exchange(true)) {
    _owner->alert(config::userText("离线：无法连接文件服务器", "Offline: the file server cannot be reached"),
                  "offline");
  }
}

std::chrono::steady_clock::time_point TransferRunner::pauseEnd() const {
  return _failedPasses > 0 ? _pauseUntil : std::chrono::steady_clock::time_point::min();
}

void TransferRunner::runPass() {
  _running = 0;
  _peakRunning = 0;
  {
    std::lock_guard<std::mutex> lock(_tokenMutex);
    _tokensOfThisPass.clear();
  }
  if (_failedPasses > 0 && std::chrono::steady_clock::now() < _pauseUntil) {
    printf("the web host could not be reached, transfers wait\n");
    dropQueue();
    return;
  }
  bool reached = false;           // some transfer had an answer of the web host
  bool connectionFailed = false;  // some had none
  std::vector<int64_t> completed;
  bool ownerHasMore = true;  // until topUpTransfers says otherwise
  for (;;) {
    // The last transfer to end had no answer: nothing more starts until one
    // still running gets an answer, so a web host that went away ends the
    // pass and one failure among answers does not.
    bool unreachable = false;
    int pending = startPass();
    printf("ALL BEGIN:%d\n", _running);
    while (_running > 0) {
      int stillRunning = 0;
      CURLMcode mc = curl_multi_perform(_mCurl, &stillRunning);
      // Transfers that just finished are taken on at once: waiting for the
      // next socket event first would leave their slots idle meanwhile.
      bool finished = stillRunning < _running;
      _running = stillRunning;
      if (mc != CURLM_OK) {
        fprintf(stderr, "curl_multi failed, code %d.n", mc);
        break;
      }
      if (!finished) curl_multi_wait(_mCurl, nullptr, 0, 1000, nullptr);
      CURLMsg* msg;
      int left;
      while ((msg = curl_multi_info_read(_mCurl, &left))) {
        if (msg->msg != CURLMSG_DONE) {
          fprintf(stderr, "E: CURLMsg (%d)\n", msg->msg);
          continue;
        }
        CURLcode result = msg->data.result;
        fprintf(stderr, "R: %d - %s\n", result, curl_easy_strerror(result));
        unreachable = isConnectionFailure(result);
        if (unreachable) connectionFailed = true;
        else reached = true;
        char* privateData = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &privateData);
        Task* task = reinterpret_cast<Task*>(privateData);
        task->setCurlCode(result);
        printf("IN MIDDLE:%d, %p\n", _running, static_cast<void*>(task));
        bool done = task->finish(this);
        Task* next = nullptr;
        if (task->getType() == Task::kTokenTask) {
          printf("before finalize token task...\n");
          if (pending == 0) fatalExit(201, "a batch check finished, none was pending\n");
          printf("==========================\n");
          delete task;
          --pending;
          continue;
        }
        if (pending > 0) fatalExit(200, "a transfer finished during the batch checks\n");
        if (!done) {
          next = task;
        } else {
          if (task->getType() == Task::kUploader && task->resultCode() == 0 && completed.size() < 3)
            completed.push_back(static_cast<HTTPUploader*>(task)->fileInfo().fileId);
          retire(task);
          if (!unreachable) next = dequeue();
        }
        if (next) {
          if (_running > kMaxRunning)
            fatalExit(101, "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE:%d\n", _running);
          prepareOrDrop(next);
        }
      }
      if (pending == 0 && !unreachable) {
        if (ownerHasMore && queued() < kTopUpBelow)
          ownerHasMore = _owner->topUpTransfers();
        startNext();
      }
      writeOutcomes(false);
    }
    writeOutcomes(true);
    // The downloads the last scan left for later come next, once every
    // outcome of this round is written (a running download is still pending
    // in its record). Each record goes once a pass: one that failed waits
    // for the next pass, as before.
    if (unreachable || !_moreToFetch || _owner->quitting()) break;
    scanDownloads(true);
    if (queued() == 0) break;
  }
  dropQueue();
  noteConnectionOutcome(reached, connectionFailed);
  if (!completed.empty())
    _owner->sendUploadsCompleted(static_cast<int>(completed.size()), completed.data());
}

void TransferRunner::scanPendingDownloads() { scanDownloads(false); }

void TransferRunner::scanDownloads(bool more) {
  std::lock_guard<std::mutex> lock(_queueMutex);
  if (!more) _queuedThisPass.clear();
  LocalDB& db = _owner->taskDb();
  int32_t syncId = _owner->transferSyncId();
  // A large tree coming down would otherwise hold a task for every file at
  // once; runPass asks for the rest as the queue empties.
  std::vector<FileInfo> records;
  _moreToFetch = false;
  db.listFilesToFetch(syncId, [&](const FileInfo& record) {
    if (_queuedThisPass.count(record.fileId)) return;
    if (records.size() < _maxQueuedDownloads) records.push_back(record);
    else _moreToFetch = true;
  });
  for (const FileInfo& record : records) {
    std::string localPath = _owner->absolutePath(record.path);
    if (record.l_status == L_REPLACE_PENDING) {
      std::string tempPath = downloadTempPath(localPath, record.currentVersion);
      PathStatus st;
      if (statPath(tempPath, &st) == 0) {
        // The record's digest is the waiting content's: anything else there
        // is a change that goes aside first.
        if (statPath(localPath, &st) == 0 && !_owner->clearForDownload(record, record.digest))
          continue;
        const std::string root = _owner->syncRoot();
        if (statPath(localPath, &st) == 0) {
          setReadOnlyBelow(root, localPath, false);
          if (removeFileBelow(root, localPath) != 0) continue;  // still held open: a later scan
        }
        printf("rename:%s,%s\n", tempPath.c_str(), localPath.c_str());
        if (renameBelow(root, tempPath, localPath) == 0)
          db.setStatusByFileId(syncId, record.fileId, L_SYNCED);
        continue;
      }
      // The temporary file is gone: download again.
    }
    PathStatus st;
    if (statPath(_owner->absolutePath(parentPathSlash(record.path)), &st) != 0 || !isFolder(st)) {
      printf("the parentPath does not exist, ignore it...\n");
      if (record.fileId != -1) db.setStatusByFileId(syncId, record.fileId, L_NO_LOCAL_PARENT);
      continue;
    }
    if (!_owner->startDownload(record)) db.setStatusByFileId(syncId, record.fileId, L_NOT_PERMITTED);
    else _queuedThisPass.insert(record.fileId);
  }
}

}  // namespace tarvo
