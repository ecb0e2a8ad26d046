#include "util/offline_cause.h"

#include <atomic>

namespace tarvo {

namespace {

std::atomic<int32_t> currentCause{static_cast<int32_t>(OfflineCause::kNone)};

}  // namespace

const char* offlineText(OfflineCause cause, int32_t languageType) {
  bool english = languageType == 1;
  switch (cause) {
    case OfflineCause::kNone:
      return "";
    case OfflineCause::kNotSignedIn:
      return english ? "Offline: not signed in" : "离线：未登录";
    case OfflineCause::kServerUnreachable:
      return english ? "Offline: the server cannot be reached" : "离线：无法连接服务器";
    case OfflineCause::kCertificateNotTrusted:
      return english ? "Offline: the server's certificate is not trusted" : "离线：服务器证书不受信任";
    case OfflineCause::kSignedInElsewhere:
      return english ? "Offline: signed in elsewhere" : "离线：账号已在别处登录";
  }
  return "";
}

OfflineCause offlineCause() { return static_cast<OfflineCause>(currentCause.load()); }

bool setOfflineCause(OfflineCause cause) {
  return currentCause.exchange(static_cast<int32_t>(cause)) != static_cast<int32_t>(cause);
}

}  // namespace tarvo
