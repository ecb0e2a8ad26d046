// HTTPUploader: the cloud versions a new version's commit skipped. Another
// device made them between the version check and the commit, so the commit's
// answer names a version past the one expected and their content is only in
// the file's history. Each is fetched (its content URL, then its content into
// a temporary file beside the file) and, once the upload's record is written,
// kept as a conflict copy: a new local file that goes up like any other, so
// both contents are live files on both sides.
#include "transfer/http_uploader.h"

#include <errno.h>

#include <jansson.h>

#include "store/local_db.h"
#include "transfer/http_downloader.h"
#include "transfer/web_answer.h"
#include "util/config.h"
#include "util/fs.h"

namespace tarvo {

bool HTTPUploader::noteSkipped(int32_t committed) {
  _skipped.clear();
  _skippedAt = 0;
  for (int32_t version = versionEditedOn() + 1; version < committed; ++version)
    _skipped.push_back({version, ""});
  return !_skipped.empty();
}

bool HTTPUploader::prepareSkipped() {
  const SkippedVersion& skipped = _skipped[_skippedAt];
  freshHandle(-1);
  if (_step == kStepSkippedUrl) {
    _url = originUrl(_fileInfo.fileId, skipped.version);
    requestOptions();
    collectResponse();
    curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 60L);
  } else {
    std::string temp = downloadTempPath(_localPath, skipped.version);
    _copyFile = openFileBelow(_owner->syncRoot(), temp, "wb");
    if (!_copyFile) {
      printf("%s: version %d cannot be fetched into %s (error %d)\n", _localPath.c_str(),
             skipped.version, temp.c_str(), errno);
      // The task's end keeps the rest in the history, as told then.
      return false;
    }
    _copyDigest.clear();
    requestOptions();
    curl_easy_setopt(_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, writeSkipped);
    curl_easy_setopt(_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(_curl, CURLOPT_HEADERFUNCTION, readSkippedHeader);
    curl_easy_setopt(_curl, CURLOPT_HEADERDATA, this);
    watchStall(true);
  }
  addToMulti();
  return true;
}

size_t HTTPUploader::writeSkipped(char* data, size_t size, size_t count, void* p) {
  HTTPUploader* task = static_cast<HTTPUploader*>(p);
  return task->_copyFile ? fwrite(data, 1, size * count, task->_copyFile) : 0;
}

size_t HTTPUploader::readSkippedHeader(char* data, size_t size, size_t count, void* p) {
  HTTPUploader* task = static_cast<HTTPUploader*>(p);
  std::string line = trimmedHeader(data, size * count);
  std::string etag = etagDigest(line);
  if (line.compare(0, 5, "HTTP/") == 0) task->_copyDigest.clear();  // a new answer (a redirect)
  else if (!etag.empty()) task->_copyDigest = etag;
  return size * count;
}

bool HTTPUploader::finishSkipped() {
  const int32_t version = _skipped[_skippedAt].version;
  if (_step == kStepSkippedUrl) {
    json_t* root = answeredOk("getOriginFileUrl", _localPath)
                       ? parsedResponse(true, "json_loads failed: curlCode=%s\n")
                       : nullptr;
    WebAnswer answer;
    if (root) {
      answer = readWebAnswer(root);
      json_decref(root);
    }
    if (!answer.success || !answer.hasUrl) {
      printf("%s: no content address for version %d (code %d)\n", _localPath.c_str(), version,
             answer.code);
      return nextSkipped(false);
    }
    _url = answer.url;
    _response.clear();
    _step = kStepSkippedContent;
    return false;
  }
  if (_copyFile) {
    fclose(_copyFile);
    _copyFile = nullptr;
  }
  std::string temp = downloadTempPath(_localPath, version);
  if (_curlCode != CURLE_OK || readHttpCode() != 200) {
    printf("%s: version %d did not come (curlCode=%d, httpCode=%ld)\n", _localPath.c_str(), version,
           _curlCode, static_cast<long>(_httpCode));
    return nextSkipped(false);
  }
  char digest[33];
  md5File(temp, digest);
  if (!digest[0] || (!_copyDigest.empty() && _copyDigest != digest)) {
    printf("%s: version %d arrived with digest %s, the server named %s\n", _localPath.c_str(),
           version, digest, _copyDigest.c_str());
    return nextSkipped(false);
  }
  _skipped[_skippedAt].tempPath = temp;
  return nextSkipped(true);
}

bool HTTPUploader::nextSkipped(bool fetched) {
  if (!fetched) removeFileBelow(_owner->syncRoot(), downloadTempPath(_localPath, _skipped[_skippedAt].version));
  _response.clear();
  if (++_skippedAt >= _skipped.size()) return true;
  _step = kStepSkippedUrl;
  return false;
}

void HTTPUploader::keepSkippedVersions(LocalDB& db) {
  if (_copyFile) {
    fclose(_copyFile);  // stopped while it came
    _copyFile = nullptr;
  }
  // Beside the file where it is now: renamed or moved meanwhile, the copy
  // goes along.
  FileInfo now;
  if (!db.getFileById(_fileInfo.id, &now)) now = _fileInfo;
  for (const SkippedVersion& skipped : _skipped) {
    std::string copy;
    if (!skipped.tempPath.empty()) copy = _owner->keepCloudVersionCopy(now, skipped.tempPath);
    if (!copy.empty()) {
      tellKeptAsCopy(skipped.version, _owner->absolutePath(copy));
      continue;
    }
    removeFileBelow(_owner->syncRoot(), downloadTempPath(_localPath, skipped.version));
    tellInHistory(skipped.version);
  }
}

void HTTPUploader::tellKeptAsCopy(int32_t version, const std::string& copyPath) {
  printf("%s: version %d, made in the cloud while this one went up, is kept as %s\n",
         _localPath.c_str(), version, copyPath.c_str());
  _owner->alert(_localPath + config::userText(
                                 ("：上传期间云端有了另一个版本，它已保存为 " + copyPath + "。").c_str(),
                                 (": another version was made in the cloud while this one went up; "
                                  "it is kept as " + copyPath + ".")
                                     .c_str()),
                "conflict");
}

void HTTPUploader::tellInHistory(int32_t version) {
  printf("%s: version %d, made in the cloud while this one went up, stays in its history\n",
         _localPath.c_str(), version);
  _owner->alert(_localPath + config::userText(
                                 ("：上传期间云端有了另一个版本，它保存在该文件的历史版本中（版本 " +
                                  std::to_string(version) + "）。")
                                     .c_str(),
                                 (": another version was made in the cloud while this one went up; "
                                  "it is kept in the file's version history (version " +
                                  std::to_string(version) + ").")
                                     .c_str()),
                "conflict");
}

}  // namespace tarvo
