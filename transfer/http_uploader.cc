#include "transfer/http_uploader.h"

#include <time.h>

#include <algorithm>

#include <jansson.h>

#include "util/config.h"
#include "store/local_db.h"
#include "store/settings.h"
#include "transfer/transfer_runner.h"
#include "transfer/web_answer.h"
#include "util/fs.h"
#include "util/name_rules.h"
#include "util/sync_status.h"

namespace tarvo {

namespace {

constexpr int64_t kGiB = 1073741824;

int64_t blockSize() { return static_cast<int64_t>(std::min<uint64_t>(config::uploadBlockSize, INT64_MAX)); }

long long now() { return static_cast<long long>(time(nullptr)); }

// Results of this system's own for the local file: gone (no such file), or
// there but not readable as the file it was (no permission, an I/O error, a
// folder in its place). Neither ever removes the item from the cloud.
constexpr int32_t kLocalFileMissing = -2;
constexpr int32_t kLocalFileUnreadable = -5;
// The file is no longer the content being sent (truncated, written to,
// replaced): the upload ends at once, and its new content goes up next.
constexpr int32_t kLocalFileChanged = -6;
// The cloud has a version this edit was not made on: the upload ends before
// its committing request, and the next listing keeps both contents.
constexpr int32_t kCloudVersionNewer = -7;
// The step that asks whether the cloud has a version newer than the record's
// right before the request that commits a new version.
constexpr int32_t kStepVersionCheck = 3;

}  // namespace

HTTPUploader::HTTPUploader(TransferOwner* owner, const FileInfo& record, CURLM* multi)
    : Task(owner, multi),
      _fileInfo(record),
      _localPath(owner->absolutePath(record.path)),
      _bNewVersion(record.fileId != -1) {}

bool HTTPUploader::prepare(TransferRunner* queue) {
  if (isRuledOut(_fileInfo.fileName, currentSettings().extRuledOut)) {
    _resultCode = -4;
    return false;
  }
  if (_owner->quitting()) return false;
  if (_step >= kStepSkippedUrl) return prepareSkipped();
  PathStatus st;
  bool found = statPath(_localPath, &st) == 0;
  if (!found || !isRegularFile(st)) {
    bool missing = !found && isMissingError(errno);
    printf("%s does not even exist, stop the uploading process now...", _localPath.c_str());
    _resultCode = missing ? kLocalFileMissing : kLocalFileUnreadable;
    return false;
  }
  freshHandle(-1);
  if (_step == 1) {
    preparePreUpload(queue);
    if (_sent.digest[0] == 0) return false;  // not read: unreadable, or written to meanwhile
  } else if (_step == kStepVersionCheck) {
    prepareVersionCheck();
  } else if (!prepareContent()) {
    return false;
  }
  printf("begin file-%lld==================step:%d, time:%lld, mcurl: %p, %p\n",
         static_cast<long long>(_fileInfo.id), _step, now(), static_cast<void*>(_mCurl),
         static_cast<void*>(_curl));
  addToMulti();
  return true;
}

void HTTPUploader::preparePreUpload(TransferRunner* queue) {
  _sent = readContent(_localPath);
  if (_sent.digest[0] == 0) {
    // Changed while it was read: the next pass reads it again.
    PathStatus st;
    bool there = statPath(_localPath, &st) == 0;
    bool missing = !there && isMissingError(errno);
    if (_sent.size >= 0 && there && isRegularFile(st) && !stillAs(_localPath, _sent))
      printf("%s changed while it was read, read again later\n", _localPath.c_str());
    else
      _resultCode = missing ? kLocalFileMissing : kLocalFileUnreadable;
    return;
  }
  _fileSize = _sent.size;
  _bBlockUpload = _fileSize > blockSize();
  if (!_bBlockUpload && queue) {
    std::string token;
    if (queue->getToken(_fileInfo.batchId, &token)) _uploadToken = token;
  }
  const char* path = _bBlockUpload                              ? "/file/preBlockUpload.do?"
                     : (_bNewVersion || _uploadToken.empty()) ? "/file/filePreUpload.do?"
                                                              : "/file/isFileCanSecUpload.do?";
  _fileInfo.setDigest(_sent.digest);
  printf("DIGEST:%s\n", _sent.digest);

  char* name = curl_easy_escape(_curl, _fileInfo.fileName.data(),
                                static_cast<int>(_fileInfo.fileName.size()));
  std::string query = std::string("fileHash=") + _sent.digest + "&fileName=" + (name ? name : "") +
                      "&fileSize=" + std::to_string(_fileSize);
  curl_free(name);
  std::string logged = query;
  if (_bNewVersion) {
    query += "&fileId=" + std::to_string(_fileInfo.fileId) +
             "&folderId=" + std::to_string(_fileInfo.parentId);
    logged = query;
  } else if (_bBlockUpload || _uploadToken.empty()) {
    query += "&folderId=" + std::to_string(_fileInfo.parentId);
    logged = query;
  } else {
    logged = query + "&uploadToken=";
    query += "&uploadToken=" + _uploadToken;
  }
  std::string base = std::string(scheme()) + "://" + config::webHost + path;
  _url = base + query;
  printf("%s\n%s\n", _cookieFile.c_str(), (base + logged).c_str());
  requestOptions();
  collectResponse();
  long timeout = _fileSize > kGiB ? static_cast<long>(60 * (_fileSize / kGiB)) : 60L;
  curl_easy_setopt(_curl, CURLOPT_TIMEOUT, timeout);
}

void HTTPUploader::addText(const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(_form);
  curl_mime_name(part, name);
  curl_mime_data(part, value.data(), value.size());
}

bool HTTPUploader::prepareContent() {
  _file = openFile(_localPath, "rb");
  if (!_file) {
    printf("cant open file:%s, exit now...\n", _localPath.c_str());
    _resultCode = isMissingError(errno) ? kLocalFileMissing : kLocalFileUnreadable;
    return false;
  }
  if (!stillAs(_localPath, _sent)) {
    printf("%s changed during its upload, it goes up again\n", _localPath.c_str());
    _resultCode = kLocalFileChanged;
    return false;
  }
  int64_t length = std::min(blockSize(), _fileSize - _offset);
  if (_offset != 0 && seekFile(_file, _offset) != 0) {
    printf("cant open file:%s, exit now...\n", _localPath.c_str());
    _resultCode = kLocalFileUnreadable;
    return false;
  }
  _blockRead = 0;
  _headers = curl_slist_append(_headers, "Expect:");
  printf("upload param: filePath:%s--fileId:%lld\n", _localPath.c_str(),
         static_cast<long long>(_fileInfo.fileId));
  printf("fileHash:%s\n", _sent.digest);
  requestOptions();
  _form = curl_mime_init(_curl);
  if (_preCode != 0) {
    curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 60L);
  } else {
    curl_mimepart* part = curl_mime_addpart(_form);
    curl_mime_name(part, "file");
    curl_mime_filename(part, _fileInfo.fileName.c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data_cb(part, static_cast<curl_off_t>(length), readFile, nullptr, nullptr, this);
    watchStall(false);
    curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 0L);
  }
  if (_bBlockUpload) {
    if (_bNewVersion) addText("fileId", std::to_string(_fileInfo.fileId));
    addText("uploadToken", _uploadToken);
    addText("start", std::to_string(_offset));
  } else if (_bNewVersion) {
    addText("fileId", std::to_string(_fileInfo.fileId));
  } else if (!_uploadToken.empty()) {
    addText("uploadToken", _uploadToken);
  }
  addText("fileName", _fileInfo.fileName);
  addText("fileHash", _sent.digest);
  addText("folderId", std::to_string(_fileInfo.parentId));
  addText("sid", config::sessionId);
  curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, _headers);
  curl_easy_setopt(_curl, CURLOPT_MIMEPOST, _form);
  curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
  collectResponse();
  return true;
}

size_t HTTPUploader::readFile(char* buffer, size_t size, size_t count, void* p) {
  HTTPUploader* task = static_cast<HTTPUploader*>(p);
  size_t asked = size * count;
  if (task->_bBlockUpload) {
    int64_t left = blockSize() - task->_blockRead;
    if (left <= 0) return 0;
    asked = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(asked), left));
  }
  size_t got = task->_file ? fread(buffer, 1, asked, task->_file) : 0;
  fprintf(stderr, "*** We read %lld bytes from file--%zu--%zu--%zu\n", static_cast<long long>(got),
          size, count, asked);
  if (got == 0 && asked > 0) {
    // Short of the size it had: the request would wait for bytes that never
    // come until the server gives it up.
    printf("%s ended early during its upload, it goes up again\n", task->_localPath.c_str());
    task->_resultCode = kLocalFileChanged;
    return CURL_READFUNC_ABORT;
  }
  int64_t bytes = static_cast<int64_t>(got);
  task->_owner->withStatus([bytes](SyncStatus& s) { s.addUploaded(bytes); });
  task->_offset += bytes;
  if (task->_bBlockUpload) task->_blockRead += bytes;
  return got;
}

bool HTTPUploader::finish(TransferRunner*) {
  printf("end file-%lld==================step:%d, time:%lld, mcurl: %p, %p\n",
         static_cast<long long>(_fileInfo.id), _step, now(), static_cast<void*>(_mCurl),
         static_cast<void*>(_curl));
  if (_step == kStepVersionCheck) return finishVersionCheck();
  if (_step >= kStepSkippedUrl) return finishSkipped();
  return _step == 1 ? finishPreUpload() : finishContent();
}

int32_t HTTPUploader::versionEditedOn() const {
  return std::max(_fileInfo.currentVersion, _fileInfo.latestVersion);
}

int32_t HTTPUploader::contentStepNext() const {
  bool commitsNext = !_bBlockUpload || _preCode != 0 || _offset + blockSize() >= _fileSize;
  return _bNewVersion && commitsNext ? kStepVersionCheck : 2;
}

void HTTPUploader::prepareVersionCheck() {
  // The version after the one edited on is there already when another
  // device made it: asking for its content tells.
  _url = originUrl(_fileInfo.fileId, versionEditedOn() + 1);
  requestOptions();
  collectResponse();
  curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 60L);
}

bool HTTPUploader::finishVersionCheck() {
  // Only a version that is there stops the upload; a check that cannot tell
  // (no download right, no answer) lets it go on, and the version the
  // commit's answer gives still shows a version made meanwhile.
  json_t* root = answeredOk("version check", _localPath) ? parsedResponse(false, "json_loads failed: %s\n")
                                                         : nullptr;
  WebAnswer answer;
  if (root) {
    answer = readWebAnswer(root);
    json_decref(root);
  }
  if (answer.success) {
    printf("%s: the cloud has a version after %d, this edit goes up once both are kept\n",
           _localPath.c_str(), versionEditedOn());
    _resultCode = kCloudVersionNewer;
    return true;
  }
  if (answer.code != 101) printf("%s: the version check could not tell (%d)\n", _localPath.c_str(), answer.code);
  _step = 2;
  _url = _uploadUrl;
  _response.clear();
  return false;
}

bool HTTPUploader::finishPreUpload() {
  if (!answeredOk("filePreUpload", _localPath)) return true;
  json_t* root = parsedResponse(true, "json_loads failed: %s\n");
  if (!root) return true;
  WebAnswer answer = readWebAnswer(root);
  json_decref(root);
  if (!answer.success || !answer.hasUrl) {
    _resultCode = answer.code;
    printf("filePreUpload response failed:%d\n", _resultCode);
    alertFor(_resultCode, "");
    return true;
  }
  _preCode = answer.code;
  if (_bBlockUpload && _preCode == 0) {
    // Where the server says its copy ends: outside the file, no block can
    // follow it, and the count of bytes sent would take it in.
    if (answer.start < 0 || answer.start > _fileSize) {
      printf("preBlockUpload answered start %lld outside the %lld bytes of %s\n",
             static_cast<long long>(answer.start), static_cast<long long>(_fileSize), _localPath.c_str());
      _resultCode = -3;
      return true;
    }
    _offset = answer.start;
    _uploadToken = answer.uploadToken;
    printf("This is a Block-Upload: %lld, %s\n", static_cast<long long>(_offset), "");
    int64_t onServer = _offset;
    _owner->withStatus([onServer](SyncStatus& s) { s.addUploaded(onServer); });
  }
  _uploadUrl = answer.url;
  _url = answer.url;
  _step = contentStepNext();
  _response.clear();
  return false;
}

bool HTTPUploader::finishContent() {
  releaseForm();
  closeFile();
  if (_resultCode == kLocalFileChanged) return true;
  if (_curlCode != CURLE_OK) {
    printf("upload failed, the result code is:%d\n", _curlCode);
    return true;
  }
  if (readHttpCode() != 200) {
    printf("upload failed: httpCode=%ld----------%s\n", static_cast<long>(_httpCode),
           _localPath.c_str());
    return true;
  }
  json_t* root = parsedResponse(true, "json_loads failed: strR:%s\n");
  if (!root) return true;
  WebAnswer answer = readWebAnswer(root);
  json_decref(root);
  if (!answer.success) {
    _resultCode = answer.code;
    printf("upload failed:%s --- %d -----%s\n", _localPath.c_str(), _resultCode, answer.msg.c_str());
    alertFor(_resultCode, answer.msg);
    return true;
  }
  if (answer.hasFileId) {
    bool skipped = _bNewVersion && noteSkipped(answer.version);
    _fileInfo.fileId = answer.fileId;
    _fileInfo.currentVersion = answer.version;
    _fileInfo.latestVersion = answer.version;
    notifyExplorer_1(_localPath, 1, static_cast<long long>(_fileInfo.fileId));
    _resultCode = 0;
    if (skipped) {
      _step = kStepSkippedUrl;
      _response.clear();
      return false;
    }
  } else if (_bBlockUpload && _preCode == 0 && _offset < _fileSize) {
    if (answer.start == _offset) {
      _response.clear();
      _step = contentStepNext();
      return false;
    }
    _resultCode = -3;
  }
  return true;
}

void HTTPUploader::alertFor(int32_t code, const std::string& msg) {
  using config::userText;
  bool step1 = _step == 1;
  switch (code) {
    case 5:
      if (!step1)
        _owner->alert(_fileInfo.fileName + msg, "");
      else if (_bNewVersion)
        _owner->alert(_localPath + userText(": 您没有权限上传该文件的新版本",
                                            ": You don't have permission to upload a new version for it."),
                      "");
      else
        _owner->alert(_localPath + userText(": 您没有权限上传文件",
                                            ": You don't have permission to upload files in this folder."),
                      "");
      break;
    case 7:
      _owner->alert(step1 ? userText("当前用户空间不足", "You don't have enough space on cloud.")
                          : msg,
                    "stop");
      break;
    case 117:
      if (step1)
        _owner->alert(_localPath + userText(": 该文件数据不完整，不能同步到Tarvo",
                                            ": Failed to upload this file, because the data is not complete."),
                      "");
      break;
    case 138:
      _owner->alert(userText(("文件'" + _localPath + "'已经被锁定，如果想同步新版本，请先解锁。").c_str(),
                             ("'" + _localPath +
                              "'has been locked by someone else.Please unlock it if you want to go ahead.")
                                 .c_str()),
                    "");
      _owner->fileLocked(_fileInfo.fileId);
      break;
    case 143:
      if (step1)
        _owner->alert(_localPath + userText(": 该文件超出规定的大小", "This file is too big to upload."),
                      "");
      break;
    case 150:
      _resultCode = 0;
      break;
    case 328:
      _owner->alert(step1 ? userText("分享文件的拥有者存储空间不足，请联系分享人。",
                                     "The sharer don't have enough space for your files.Please contact him/her.")
                          : msg,
                    "stop");
      break;
    default:
      break;
  }
}

void HTTPUploader::releaseForm() {
  if (_form) {
    curl_mime_free(_form);
    _form = nullptr;
  }
  if (_headers) {
    curl_slist_free_all(_headers);
    _headers = nullptr;
  }
}

void HTTPUploader::closeFile() {
  if (_file) {
    fclose(_file);
    _file = nullptr;
  }
}

void HTTPUploader::recordAccepted(LocalDB& db, int32_t syncId) {
  // The record as it is now: a local rename or move, or a move aside to a
  // conflict copy, may have come while the content went up.
  FileInfo now;
  if (!db.getFileById(_fileInfo.id, &now)) return;
  bool pathChanged = now.path != _fileInfo.path;
  if (!_bNewVersion) {
    FileInfo holder;
    if (db.getLiveFileByFileId(syncId, _fileInfo.fileId, &holder) && holder.id != now.id) {
      if (holder.path != now.path) {
        // The cloud took the content as a version of the item another record
        // holds: one file id keeps one record, this one goes up again as the
        // new item it now is.
        printf("%s: the cloud's item %lld belongs to another record, uploaded again\n",
               _localPath.c_str(), static_cast<long long>(_fileInfo.fileId));
        return;
      }
      // Two records of one file at one path (a crash between an upload and
      // its record can leave them). What went up is the item's newest
      // version: this record keeps it. Sent up again, each upload was one
      // more version for the other record to fetch, and each fetch one more
      // change to send, without end.
      printf("%s: one file had two records; the cloud's item %lld keeps the one just sent\n",
             _localPath.c_str(), static_cast<long long>(_fileInfo.fileId));
      db.dropRecord(syncId, holder.id);
    }
    FileInfo accepted = _fileInfo;
    // Renamed meanwhile, it stays in the folder it went up to until the
    // rename is sent; a move to its folder follows then.
    bool movedOnly = pathChanged && now.fileName == _fileInfo.fileName;
    accepted.parentId = movedOnly ? now.parentId : _fileInfo.parentId;
    db.markUploaded(syncId, accepted);
  } else {
    db.markNewVersionUploaded(syncId, _fileInfo);
  }
  // A rename or move still to be sent keeps its state.
  int movePending = isMovePending(now.l_status) ? now.l_status : 0;
  if (!_bNewVersion && pathChanged)
    movePending = now.fileName != _fileInfo.fileName ? L_LOCAL_RENAMED : L_LOCAL_MOVED;
  if (movePending) db.setStatusById(syncId, now.id, movePending);
  if (stillAs(_owner->absolutePath(now.path), _sent)) {
    db.setLocalState(syncId, now.id, _sent.mTime, _sent.size, _sent.digest);
    return;
  }
  // Written to while it went up: the cloud has the older content; the
  // change goes up next as a new version (after the rename, if one waits).
  printf("%s changed during its upload, its new content goes up next\n", _localPath.c_str());
  if (movePending)
    db.setLocalState(syncId, now.id, kUnsyncedMTime, _sent.size, "");
  else
    db.markModified(syncId, now.id, _sent.mTime, _sent.size, _sent.digest);
}

HTTPUploader::~HTTPUploader() {
  closeFile();
  printf("_resultCode:%d\n", _resultCode);
  LocalDB& db = _owner->taskDb();
  int32_t syncId = _owner->transferSyncId();
  int32_t failedStatus = 0;
  // Counted as any failure: the engine finds out what the cloud holds
  // meanwhile, and settles the record before it is given up.
  if (_resultCode == kTargetGone) _owner->uploadTargetGone(_fileInfo);
  switch (_resultCode) {
    case -1:
      break;
    case 0:
      recordAccepted(db, syncId);
      keepSkippedVersions(db);
      uploadRetries().forget(syncId, _fileInfo.id);
      break;
    case 5:
      db.setStatusAndDigest(syncId, _fileInfo, _bNewVersion ? L_NEWVERSION_DENIED : L_UPLOAD_DENIED);
      uploadRetries().forget(syncId, _fileInfo.id);
      break;
    case 21:
      failedStatus = L_UPLOAD_REFUSED;
      break;
    case 143:
      failedStatus = L_TOO_BIG;
      break;
    case -4:
      db.setStatusAndDigest(syncId, _fileInfo, L_EXCLUDED_UP);
      break;
    case kCloudVersionNewer:
    case kLocalFileChanged:
      // Not a failure: the record keeps its state and the next pass sends
      // what the file holds then.
      uploadRetries().forget(syncId, _fileInfo.id);
      break;
    default:
      if (uploadRetries().countFailure(syncId, _fileInfo.id)) {
        // Only a new file that is gone loses its record; a new version that
        // could not be read is given up with the cloud item untouched.
        if (_resultCode == kLocalFileMissing && !_bNewVersion) {
          db.removeFile(syncId, _fileInfo);
        } else {
          db.setStatusAndDigest(syncId, _fileInfo, L_UPLOAD_GIVEN_UP);
          db.addFailedFile(_fileInfo, _fileInfo.path, _resultCode, 1);
        }
      }
      break;
  }
  if (failedStatus != 0) {
    db.setStatusAndDigest(syncId, _fileInfo, failedStatus);
    db.addFailedFile(_fileInfo, _fileInfo.path, failedStatus, 1);
    uploadRetries().forget(syncId, _fileInfo.id);
  }
  if (_resultCode != 0) {
    int64_t read = _bBlockUpload ? _blockRead : _offset;
    if (read > 0) _owner->withStatus([read](SyncStatus& s) { s.subUploaded(read); });
  } else if (_preCode == 19) {
    int64_t size = _fileSize;
    _owner->withStatus([size](SyncStatus& s) { s.addUploaded(size); });
  }
  releaseForm();
  releaseHandle();
}

}  // namespace tarvo
