// Why the server session is not authenticated, as the host is told: in the
// status text of every folder and in one "offline" alert per cause.
#pragma once

#include <stdint.h>

namespace tarvo {

enum class OfflineCause : int32_t {
  kNone = 0,               // authenticated, or no attempt has ended yet
  kNotSignedIn,            // the server refused the session
  kServerUnreachable,      // no connection, or it broke off
  kCertificateNotTrusted,  // the server's certificate failed the check
  kSignedInElsewhere,      // the server ended this session for another one
};

// The text of a cause in Chinese (languageType 0) or English (1); empty for
// kNone.
const char* offlineText(OfflineCause cause, int32_t languageType);

// The process-wide cause: set by the server connection's events, read by
// the status texts. Any thread.
OfflineCause offlineCause();
// Sets it; true when that changed it.
bool setOfflineCause(OfflineCause cause);

}  // namespace tarvo
