/*
 * Carries one space and token check from request to stored token. TransferRunner::startPass
 * creates the task and calls prepare, which hands the request to the multi handle; once that
 * transfer ends, runPass calls finish and deletes the task whatever finish returned. An accepted
 * answer reaches the uploads through setToken, while a refusal stores nothing and leaves any token
 * of an earlier pass in place.
 */
#include "transfer/token_task.h"

#include <jansson.h>

#include "util/config.h"
#include "transfer/transfer_runner.h"
#include "transfer/web_answer.h"

namespace tarvo {

TokenTask::TokenTask(TransferOwner* owner, CURLM* multi, int64_t folderId, int64_t folderSize)
    : Task(owner, multi), _folderId(folderId), _folderSize(folderSize) {}

// Runs with the runner's queue mutex held, so nothing in here may lock it. startPass counts the
// check as running without looking at the result.
bool TokenTask::prepare(TransferRunner*) {
  _url = formatText("%s://%s/file/batchUploadCheck.do?folderId=%lld&folderSize=%lld", scheme(),
                    config::webHost.c_str(), static_cast<long long>(_folderId),
                    static_cast<long long>(_folderSize));
  freshHandle(9);
  printf("requestUrl:%s\n", _url.c_str());
  requestOptions();
  // No upload starts while a check is pending, so a hanging one would hold up the pass. Past 60
  // seconds libcurl reports CURLE_OPERATION_TIMEDOUT, which the runner counts as a connection
  // failure.
  curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 60L);
  collectResponse();
  printf("==================mcurl: %p\n", static_cast<void*>(_mCurl));
  addToMulti();
  return true;
}

bool TokenTask::finish(TransferRunner* queue) {
  long long folderId = static_cast<long long>(_folderId);
  if (!answeredOk("batchUploadCheck", std::to_string(folderId))) return true;
  json_t* root = parsedResponse(false, "batchUploadCheck json_loads failed: curlCode=%s\n");
  if (!root) return true;
  WebAnswer answer = readWebAnswer(root);
  json_decref(root);
  if (answer.success && answer.hasUploadToken) {
    _resultCode = 0;
    printf("uploadToken:%lld--%s\n", folderId, "");
    if (queue) queue->setToken(_folderId, answer.uploadToken);
    printf("===================================\n");
  } else {
    _resultCode = answer.code;
    printf("batchUploadCheck failed, error code:%d\n", _resultCode);
    if (_resultCode == 7) {
      // The size is the waiting total of the whole sync folder, not of this batch: 1572864 bytes
      // read as 1.50M.
      float megabytes = static_cast<float>(_folderSize) / 1048576.0f;
      _owner->alert(
          config::languageType == 1
              ? formatText("You have approximately %.2fM size files need to upload,but the space "
                           "on cloud is running out.Please contact the administrator.If you're an "
                           "individual user, please call the Tech Support.",
                           megabytes)
              : formatText("您在本地电脑有大概 %.2fM "
                           "的文件需要上传到云端，但您的云端空间已经不足，请联系系统管理员！如果您"
                           "是个人用户，请联系Tarvo客服寻求帮助。",
                           megabytes),
          "stop");
    }
  }
  return true;
}

TokenTask::~TokenTask() {
  printf("_resultCode:%d\n", _resultCode);
  if (_curl && _mCurl) printf("=================\n");
  releaseHandle();
}

}  // namespace tarvo
