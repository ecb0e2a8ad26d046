#include "util/notify_channel.h"

#include <stdio.h>

#include <atomic>
#include <mutex>

#include "util/http_request.h"

namespace tarvo {

namespace {

std::atomic<NotifyChannel*> processChannel{nullptr};
std::mutex createMutex;

}  // namespace

const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kCantCreateFolder: return "CANT_CREATE_FOLDER";
    case ErrorKind::kCantUpload: return "CANT_UPLOAD";
    case ErrorKind::kCantDelete: return "CANT_DELETE";
    case ErrorKind::kCantRename: return "CANT_RENAME";
    case ErrorKind::kCantNewVersion: return "CANT_NEWVERSION";
  }
  return "";
}

std::string hostNotifyUrl(int32_t uiPort) {
  char url[80];
  snprintf(url, sizeof url, "http://127.0.0.1:%d/", uiPort);
  return url;
}

NotifyChannel* NotifyChannel::create(const std::string& baseUrl) {
  std::lock_guard<std::mutex> lock(createMutex);
  NotifyChannel* channel = processChannel.load();
  if (!channel) {
    channel = new NotifyChannel(baseUrl);  // never deleted: used until the process ends
    processChannel.store(channel);
  }
  return channel;
}

NotifyChannel* NotifyChannel::instance() { return processChannel.load(); }

NotifyChannel::NotifyChannel(const std::string& baseUrl) : _pool(1) {
  snprintf(_baseUrl, sizeof _baseUrl, "%s", baseUrl.c_str());
}

void NotifyChannel::alert(const std::string& text, const std::string& action, int32_t taskId) {
  std::string baseUrl = _baseUrl;
  _pool.enqueue([baseUrl, text, action, taskId] {
    HttpRequest request;
    std::string response;
    request.internalNotify1(baseUrl, text, action, taskId, &response);
    printf("strResp:%s\n", response.c_str());
  });
}

void NotifyChannel::reportError(ErrorKind kind) {
  printf("errNo:%d\n", static_cast<int>(kind));
  std::string baseUrl = _baseUrl;
  std::string name = errorKindName(kind);
  _pool.enqueue([baseUrl, name] {
    HttpRequest request;
    std::string response;
    request.throwError(baseUrl, name, &response);
    printf("strResp:%s\n", response.c_str());
  });
}

}  // namespace tarvo
