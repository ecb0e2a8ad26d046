#include "transfer/http_downloader.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <time.h>

#include <jansson.h>
#include <openssl/evp.h>

#include "transfer/web_answer.h"
#include "util/config.h"
#include "store/local_db.h"
#include "util/fitted_name.h"
#include "util/fs.h"
#include "util/sync_status.h"

namespace tarvo {

namespace {

// A result of this system's own: the content did not match the server's
// digest. Counted for retry like a transfer error.
constexpr int32_t kDigestMismatch = 1002;
// Another of its own: the whole content arrived but could not be put in
// place, for a state the user can clear (the folder moved, no right). The
// temporary file stays and later passes try again, counted like a transfer
// error.
constexpr int32_t kNotPutInPlace = 1003;

std::string hexDigest(const unsigned char digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

}  // namespace

std::string downloadTempPath(const std::string& localPath, int32_t version) {
  size_t slash = localPath.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return localPath.substr(0, start) +
         fittedName(localPath.substr(start), ".v" + std::to_string(version) + ".tarvotemp");
}

bool downloadNotLanded(const FileInfo& record, const std::string& localPath) {
  PathStatus st;
  return record.type == TYPE_FILE && record.l_status == L_SYNCED &&
         statPath(downloadTempPath(localPath, record.currentVersion), &st) == 0;
}

HTTPDownloader::HTTPDownloader(TransferOwner* owner, const FileInfo& record, CURLM* multi)
    : Task(owner, multi),
      _fileInfo(record),
      _syncedDigest(record.digest),
      _localPath(owner->absolutePath(record.path)) {
  _url = originUrl(record.fileId, record.currentVersion);
}

bool HTTPDownloader::prepare(TransferRunner*) {
  if (_owner->quitting()) return false;
  freshHandle(9);
  printf("%s\n%s\n", _cookieFile.c_str(), _url.c_str());
  requestOptions();
  if (_step == 1) {
    collectResponse();
    curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 60L);
  } else {
    followRecordPath();
    _tempPath = downloadTempPath(_localPath, _fileInfo.currentVersion);
    PathStatus st;
    _resumeBytes = statPath(_tempPath, &st) == 0 ? fileSize64(_tempPath) : 0;
    printf("begin downloading a remote file:%s\n", _tempPath.c_str());
    _file = openFileBelow(_owner->syncRoot(), _tempPath, "ab+");
    if (!_file) {
      // A link on the way would lead the content out of the sync folder: the
      // record stays pending.
      if (errno == ELOOP) printf("refused to write %s: a link stands on the way\n", _tempPath.c_str());
      else _resultCode = 29;
      return false;
    }
    // The digest covers the whole file, the part from earlier attempts too,
    // so the stored digest is that of the local file.
    startDigest();
    if (_resumeBytes > 0) {
      unsigned char buffer[65536];
      size_t n;
      fseek(_file, 0, SEEK_SET);
      while ((n = fread(buffer, 1, sizeof buffer, _file)) > 0) EVP_DigestUpdate(_md5, buffer, n);
      fseek(_file, 0, SEEK_END);
    }
    int64_t resumed = _resumeBytes;
    _owner->withStatus([resumed](SyncStatus& s) { s.addDownloaded(resumed); });
    _statusChecked = false;
    _discardBody = false;
    _serverDigest.clear();
    _serverSize = -1;
    curl_easy_setopt(_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
    if (config::bWholeFile) curl_easy_setopt(_curl, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    // Bigger pieces: fewer writes, digest updates and progress calls.
    curl_easy_setopt(_curl, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(_curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(_curl, CURLOPT_HEADERDATA, this);
    printf("resumeBytes:%lld, %lld", static_cast<long long>(_resumeBytes),
           static_cast<long long>(_resumeBytes));
    curl_easy_setopt(_curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(_resumeBytes));
    watchStall(true);
  }
  printf("==================mcurl: %p\n", static_cast<void*>(_mCurl));
  addToMulti();
  return true;
}

size_t HTTPDownloader::readHeader(char* data, size_t size, size_t count, void* p) {
  HTTPDownloader* task = static_cast<HTTPDownloader*>(p);
  size_t length = size * count;
  std::string line = trimmedHeader(data, length);
  std::string etag = etagDigest(line);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new answer (after a redirect): forget what the last one said.
    task->_serverDigest.clear();
    task->_serverSize = -1;
  } else if (!etag.empty()) {
    task->_serverDigest = etag;
  } else if (strncasecmp(line.c_str(), "content-range:", 14) == 0) {
    const char* star = strstr(line.c_str(), "*/");
    if (star) task->_serverSize = strtoll(star + 2, nullptr, 10);
  }
  return length;
}

void HTTPDownloader::checkRestart() {
  _statusChecked = true;
  readHttpCode();
  // An error page is not content: it must not reach the temporary file.
  _discardBody = _httpCode != 200 && _httpCode != 206;
  if (_resumeBytes == 0 || _httpCode != 200) return;
  // The server ignored the range and sends everything from the start.
  fclose(_file);
  _file = openFileBelow(_owner->syncRoot(), _tempPath, "wb");
  startDigest();
  _resumeBytes = 0;
}

size_t HTTPDownloader::writeFile(char* data, size_t size, size_t count, void* p) {
  HTTPDownloader* task = static_cast<HTTPDownloader*>(p);
  if (!task->_statusChecked) task->checkRestart();
  if (task->_discardBody) return size * count;
  if (!task->_file) return 0;
  size_t written = fwrite(data, 1, size * count, task->_file);
  if (task->_md5) EVP_DigestUpdate(task->_md5, data, written);
  int64_t bytes = static_cast<int64_t>(written);
  task->_owner->withStatus([bytes](SyncStatus& s) { s.addDownloaded(bytes); });
  return written;
}

bool HTTPDownloader::finish(TransferRunner*) {
  if (_step == 1) return finishOriginUrl();
  finishContent();
  return true;
}

bool HTTPDownloader::finishOriginUrl() {
  if (!answeredOk("getOriginFileUrl", _localPath)) return true;
  json_t* root = parsedResponse(true, "json_loads failed: curlCode=%s\n");
  if (!root) return true;
  WebAnswer answer = readWebAnswer(root);
  json_decref(root);
  bool done = true;
  if (answer.success && answer.hasUrl) {
    _url = answer.url;
    _step = 2;
    _response.clear();
    done = false;
  } else {
    _resultCode = answer.code;
    printf("download failed, error code:%d\n", _resultCode);
    if (_resultCode == 4) {
      _owner->alert(_localPath + config::userText(": 对不起，您没有下载该文件的权限。",
                                                  "You don't have permission to download this file."),
                    "");
    } else if (_resultCode == 141) {
      _owner->alert(config::userText(
                        "该文件夹拥有者的日下载流量受到限制，客户端已经停止同步。如要咨询具体的流量策"
                        "略，请联系Tarvo客服人员。",
                        "This synchronization stopped working because your daily traffic is "
                        "limited.Please call the tech support for more information."),
                    "stop");
    }
  }
  return done;
}

void HTTPDownloader::finishContent() {
  if (_curlCode == CURLE_OK) {
    readHttpCode();
    if (_httpCode == 200 || _httpCode == 206 || _httpCode == 416) {
      if (_httpCode == 416 && !tempIsComplete()) {
        // More or other bytes than the content: start over next time.
        dropTemp();
        return;
      }
      closeTemp();
      if (!_serverDigest.empty() && _serverDigest != _fileInfo.digest) {
        printf("digest mismatch:%s----------%s\n", _fileInfo.digest, _localPath.c_str());
        dropTemp();
        _resultCode = kDigestMismatch;
        return;
      }
      _contentArrived = true;  // put in place with the runner's next group
      return;
    }
    printf("the second request failed: httpCode=%ld----------%s\n", static_cast<long>(_httpCode),
           _localPath.c_str());
    _resultCode = 2000 + _httpCode;
    return;
  }
  if (_curlCode == CURLE_ABORTED_BY_CALLBACK) return;  // stall or stop: resume later
  printf("download failed, curlCode:%d", _curlCode);
  if (_curlCode == CURLE_PARTIAL_FILE && !_serverDigest.empty()) {
    // The bytes that arrived are a prefix of content whose digest is known
    // and checked once the rest arrives: keep them for resuming.
    return;
  }
  if (_curlCode == CURLE_PARTIAL_FILE || _curlCode == CURLE_RANGE_ERROR) {
    dropTemp();
    return;
  }
  _resultCode = 3000 + _curlCode;
}

bool HTTPDownloader::tempIsComplete() {
  if (_file) fflush(_file);
  int64_t size = fileSize64(_tempPath);
  int64_t expected = _serverSize >= 0 ? _serverSize : _fileInfo.currentVersionSize;
  return size == expected;
}

void HTTPDownloader::startDigest() {
  if (_md5) EVP_MD_CTX_free(_md5);
  _md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(_md5, EVP_md5(), nullptr);
}

void HTTPDownloader::closeTemp() {
  if (_md5) {
    unsigned int length = 0;
    EVP_DigestFinal_ex(_md5, _digest, &length);
    EVP_MD_CTX_free(_md5);
    _md5 = nullptr;
    _fileInfo.setDigest(hexDigest(_digest).c_str());
  }
  if (_file) {
    fclose(_file);
    _file = nullptr;
  }
}

void HTTPDownloader::dropTemp() {
  closeTemp();
  removeFileBelow(_owner->syncRoot(), _tempPath);
}

void HTTPDownloader::followRecordPath() {
  FileInfo now;
  if (!_owner->taskDb().getFileById(_fileInfo.id, &now) || now.path == _fileInfo.path) return;
  printf("%s is %s now, its download follows it\n", _fileInfo.path.c_str(), now.path.c_str());
  _fileInfo.path = now.path;
  _fileInfo.fileName = now.fileName;
  _localPath = _owner->absolutePath(now.path);
  // The temporary file went along with its folder, or stayed where it was
  // when only the file moved.
  PathStatus st;
  if (!_tempPath.empty() && statPath(_tempPath, &st) != 0)
    _tempPath = downloadTempPath(_localPath, _fileInfo.currentVersion);
}

bool HTTPDownloader::clearForLanding() {
  if (!_contentArrived) return false;
  _contentArrived = false;
  followRecordPath();
  const std::string root = _owner->syncRoot();
  PathStatus st;
  if (statPath(_localPath, &st) == 0) {
    FileInfo synced = _fileInfo;
    synced.setDigest(_syncedDigest.c_str());
    if (!_owner->clearForDownload(synced, _fileInfo.digest)) {
      _resultCode = 1001;  // the temporary file waits beside the kept change
      return false;
    }
  }
  if (statPath(_localPath, &st) == 0) {
    setReadOnlyBelow(root, _localPath, false);
    if (removeFileBelow(root, _localPath) != 0) {
      if (errno == ELOOP) {
        printf("refused to replace %s: a link stands on the way\n", _localPath.c_str());
        return false;
      }
      _resultCode = 1001;
      return false;
    }
  }
  return true;
}

// The record says synced before the rename, committed with the group: a file
// in place never has a record still waiting for it, which would take its
// later removal for a download to come. Until the rename, the temporary file
// tells a scan that the content has not landed.
void HTTPDownloader::recordLanding() {
  PathStatus temp;
  if (statPath(_tempPath, &temp) != 0) {
    _landingError = errno ? errno : ENOENT;
    return;
  }
  // Times are whole seconds: a file written in the second it is recorded
  // could be edited within that second unseen, so such a record is checked
  // by content (unchangedSinceRecorded), which would read every download
  // again. A time two seconds back is older than any edit after the rename.
  const int64_t before = static_cast<int64_t>(time(nullptr)) - 2;
  if (temp.writeTime > before && setWriteTimeBelow(_owner->syncRoot(), _tempPath, before) == 0)
    temp.writeTime = before;
  LocalDB& db = _owner->taskDb();
  const int32_t syncId = _owner->transferSyncId();
  // A rename or move of the file made while it came down is still to send.
  FileInfo now;
  const bool movePending = db.getFileById(_fileInfo.id, &now) && isMovePending(now.l_status);
  // The rename keeps the temporary file's last-write time.
  if (!db.markLanded(syncId, _fileInfo.id, temp.writeTime, _fileInfo.currentVersionSize,
                     _fileInfo.digest)) {
    printf("could not record the download of %s; it waits in %s\n", _localPath.c_str(),
           _tempPath.c_str());
    _landingError = -1;
    return;
  }
  if (movePending) db.setStatusById(syncId, now.id, now.l_status);
  _landingError = 0;
}

void HTTPDownloader::landingRolledBack() {
  if (_landingError != 0) return;
  printf("the download of %s is not recorded (the database refused it); it waits in %s\n",
         _localPath.c_str(), _tempPath.c_str());
  _landingError = -1;
}

void HTTPDownloader::land() {
  int error = _landingError;
  if (error == 0) {
    printf("rename:%s,%s\n", _tempPath.c_str(), _localPath.c_str());
    if (renameBelow(_owner->syncRoot(), _tempPath, _localPath) == 0) {
      _resultCode = 0;
      return;
    }
    error = errno;
    // Taken back: the record as it was.
    FileInfo before = _fileInfo;
    before.setDigest(_syncedDigest.c_str());
    _owner->taskDb().unmarkLanded(_owner->transferSyncId(), before);
  }
  if (error < 0) return;  // not recorded: the content waits for the next pass
  if (error == ELOOP) {
    printf("refused to replace %s: a link stands on the way\n", _localPath.c_str());
    return;
  }
  if (!isPassingWriteFailure(error)) {
    _owner->alert(_localPath + "下载完成后，临时文件更名失败，这是一个未知错误，程序将退出。",
                  "exit");
    return;
  }
  printf("could not put the download in place of %s (error %d: %s); it waits in %s\n",
         _localPath.c_str(), error, errorText(error).c_str(), _tempPath.c_str());
  // Something came to the path after the check above (the user's): the
  // content waits beside it for the pending-replace scan, which keeps a
  // change as a copy first.
  PathStatus st;
  _resultCode = statPath(_localPath, &st) == 0 ? 1001 : kNotPutInPlace;
}

void HTTPDownloader::tellNotPutInPlace() {
  _owner->alert(_localPath + (config::languageType == 1
                                  ? ": the downloaded file could not be put in place; it is not "
                                    "synchronized."
                                  : "：下载完成的文件无法放到该位置，它没有同步。"),
                "notSynced");
}

HTTPDownloader::~HTTPDownloader() {
  printf("deconstruct HTTPDownloader::~HTTPDownloader:%p, %p\n", static_cast<void*>(_curl),
         static_cast<void*>(_mCurl));
  closeTemp();
  releaseHandle();
  printf("before finalize %s-------%d\n", _localPath.c_str(), _resultCode);
  LocalDB& db = _owner->taskDb();
  int32_t syncId = _owner->transferSyncId();
  switch (_resultCode) {
    case -1:
      break;
    case 0:  // the record was written before the rename
      downloadRetries().forget(syncId, _fileInfo.id);
      break;
    case 1001:
      db.markDownloaded(syncId, _fileInfo.fileId, _localPath, _fileInfo.currentVersionSize,
                        _fileInfo.digest, false);
      downloadRetries().forget(syncId, _fileInfo.id);
      break;
    case 29:
      db.setStatusById(syncId, _fileInfo.id, L_DOWNLOAD_NO_FILE);
      break;
    case 101:
      db.setStatusById(syncId, _fileInfo.id, L_DOWNLOAD_REFUSED);
      downloadRetries().forget(syncId, _fileInfo.id);
      break;
    default:
      if (downloadRetries().countFailure(syncId, _fileInfo.id)) {
        db.setStatusById(syncId, _fileInfo.id, L_DOWNLOAD_GIVEN_UP);
        db.addFailedFile(_fileInfo, _fileInfo.path, _resultCode, 0);
        if (_resultCode == kNotPutInPlace) tellNotPutInPlace();
      }
      break;
  }
  printf("end finalize...\n");
}

}  // namespace tarvo
