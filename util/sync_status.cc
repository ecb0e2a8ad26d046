#include "util/sync_status.h"

#include <stdio.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "util/config.h"
#include "util/http_request.h"
#include "util/status_text.h"

namespace tarvo {

SyncStatus::SyncStatus(int32_t syncId, PushStatus owner)
    : _owner(std::move(owner)), _syncId(syncId) {}

// Every update takes _mutex, also the three that change a single field: the
// push reads the whole record, and updates arrive from many threads.

void SyncStatus::addDownload(int64_t bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _pendingDownloads++;
  _downloadBytes += bytes;
  _owner(*this, false);
}

void SyncStatus::addUpload(int64_t bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _pendingUploads++;
  _uploadBytes += bytes;
  _owner(*this, false);
}

void SyncStatus::downloadDone(int64_t) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_pendingDownloads == 0) return;
  if (--_pendingDownloads == 0) _downloadBytes = _downloaded = 0;
  _bSyncing = !isIdle();
  _owner(*this, !_bSyncing);
}

void SyncStatus::uploadDone(int64_t) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_pendingUploads == 0) return;
  if (--_pendingUploads == 0) _uploadBytes = _uploaded = 0;
  _bSyncing = !isIdle();
  _owner(*this, !_bSyncing);
}

void SyncStatus::countFolderToCreate() {
  std::lock_guard<std::mutex> lock(_mutex);
  _foldersToCreate++;
  _owner(*this, false);
}

void SyncStatus::folderCreated() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_foldersToCreate == 0) return;
  _foldersToCreate--;
  _bSyncing = !isIdle();
  _owner(*this, false);
}

void SyncStatus::countRename() {
  std::lock_guard<std::mutex> lock(_mutex);
  _toRename++;
  _owner(*this, false);
}

void SyncStatus::renameDone() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_toRename == 0) return;
  _toRename--;
  _bSyncing = !isIdle();
  _owner(*this, false);
}

void SyncStatus::countDelete() {
  std::lock_guard<std::mutex> lock(_mutex);
  _toDelete++;
  _owner(*this, false);
}

void SyncStatus::countHeldUpload() {
  std::lock_guard<std::mutex> lock(_mutex);
  _heldUploads++;
}

void SyncStatus::addDownloaded(int64_t bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _downloaded += bytes;
  _bSyncing = true;
  _owner(*this, false);
}

void SyncStatus::addUploaded(int64_t bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _uploaded += bytes;
  _bSyncing = true;
  _owner(*this, false);
}

void SyncStatus::subUploaded(int64_t bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _uploaded = bytes < _uploaded ? _uploaded - bytes : 0;
  _owner(*this, false);
}

void SyncStatus::setCounts(uint32_t pendingDownloads, uint32_t pendingUploads,
                           uint32_t foldersToCreate, uint32_t toRename, uint32_t toDelete,
                           int64_t downloadBytes, int64_t uploadBytes, int32_t failed) {
  std::lock_guard<std::mutex> lock(_mutex);
  _pendingDownloads = pendingDownloads;
  _pendingUploads = pendingUploads;
  _foldersToCreate = foldersToCreate;
  _toRename = toRename;
  _toDelete = toDelete;
  _downloadBytes = downloadBytes;
  _uploadBytes = uploadBytes;
  _failed = failed;
  _downloaded = _uploaded = 0;
  _heldUploads = 0;
  _owner(*this, true);
}

void SyncStatus::recompute() {
  std::lock_guard<std::mutex> lock(_mutex);
  _bSyncing = !isIdle();
  _owner(*this, true);
}

void SyncStatus::setParsing(bool flag) {
  printf("set Parsing...\n");
  std::lock_guard<std::mutex> lock(_mutex);
  _bParsing = flag;
  _owner(*this, true);
}

void SyncStatus::setParseCounts(uint32_t files, uint32_t folders) {
  printf("set Parsing...\n");
  std::lock_guard<std::mutex> lock(_mutex);
  _parsedFiles = files;
  _parsedFolders = folders;
  _owner(*this, true);
}

void SyncStatus::setHeldDeletes(uint32_t items) {
  std::lock_guard<std::mutex> lock(_mutex);
  _heldDeletes = items;
  _owner(*this, true);
}

void SyncStatus::setSyncing(bool flag) {
  printf("setSyncing(bool syncing)...\n");
  std::lock_guard<std::mutex> lock(_mutex);
  _bSyncing = flag;
  _owner(*this, true);
}

void SyncStatus::noteReport() {
  std::lock_guard<std::mutex> lock(_mutex);
  _reportsNoted++;
  _owner(*this, true);
}

uint64_t SyncStatus::reportsNoted() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _reportsNoted;
}

void SyncStatus::countedReports(uint64_t noted) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (noted <= _reportsCounted) return;
  _reportsCounted = noted < _reportsNoted ? noted : _reportsNoted;
  _owner(*this, true);
}

bool SyncStatus::takePushSlot(bool force, int64_t nowSeconds) {
  int64_t since = nowSeconds - _lastPush;
  if (!force && since < 3) return false;
  _lastPush = nowSeconds;
  return true;
}

bool SyncStatus::isIdle() const {
  return _pendingDownloads == 0 && _pendingUploads == _heldUploads && _foldersToCreate == 0 &&
         _toRename == 0 && _toDelete == 0;
}

void printSyncInfo(uint32_t pendingDownloads, uint32_t pendingUploads, uint32_t foldersToCreate,
                   uint32_t toRename, uint32_t toDelete, int64_t downloadBytes,
                   int64_t uploadBytes) {
  printf("SYNC-INFO:%u, %u, %u, %u, %u, %llu, %llu\n", pendingDownloads, pendingUploads,
         foldersToCreate, toRename, toDelete, static_cast<unsigned long long>(downloadBytes),
         static_cast<unsigned long long>(uploadBytes));
}

StatusSender::StatusSender(ThreadPool& statusPool, std::string notifyUrl, Clock clock, Sleep sleep)
    : _statusPool(statusPool),
      _clock(clock ? std::move(clock) : Clock([] { return static_cast<int64_t>(time(nullptr)); })),
      _channel(std::make_shared<Channel>()) {
  _channel->notifyUrl = std::move(notifyUrl);
  _channel->sleep = sleep ? std::move(sleep) : Sleep([](int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  });
}

void StatusSender::push(SyncStatus& status, bool force) {
  if (!status.takePushSlot(force, _clock())) return;
  std::string text = statusText(status, config::languageType, offlineCause());
  bool settled = text == synchronizedText(config::languageType);
  Message message{status.syncId(), status.bSyncing(), text, force, status.failed(), settled,
                  status.reportsNotedLocked()};
  std::shared_ptr<Channel> channel = _channel;
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->reportsNoted[message.syncId] = message.reports;
  }
  _statusPool.enqueue([channel, message] { send(*channel, message); });
}

bool StatusSender::overtaken(Channel& channel, const Message& message) {
  if (!message.settled) return false;
  std::lock_guard<std::mutex> lock(channel.mutex);
  if (channel.reportsNoted[message.syncId] == message.reports) return false;
  printf("a change was reported after this text; the newer one goes instead\n");
  return true;
}

void StatusSender::send(Channel& channel, const Message& message) {
  printf("displayText:%s\n", message.text.c_str());
  if (overtaken(channel, message)) return;
  // Going idle after progress texts: leave the last progress on screen a moment.
  if (!message.syncing && !channel.bLastSentIdle && !message.force) {
    printf("NEED TO SLEEP FOR A WHILE HERE...\n");
    channel.sleep(1000);
    if (overtaken(channel, message)) return;
  }
  HttpRequest request;
  std::string response;
  request.internalNotify(channel.notifyUrl, message.syncId, message.text, message.syncing,
                         message.failed, &response);
  channel.bLastSentIdle = !message.syncing;
}

void StatusSender::notifyText(int32_t syncId, const std::string& text) {
  HttpRequest request;
  std::string response;
  request.internalNotify(_channel->notifyUrl, syncId, text, true, 0, &response);
}

}  // namespace tarvo
