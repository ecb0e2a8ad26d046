// The line of text the host shows for one sync folder.
#pragma once

#include <stdint.h>

#include <string>

#include "util/offline_cause.h"

namespace tarvo {

class SyncStatus;

// The status text of the record in Chinese (languageType 0) or English (1):
// the scan progress while scanning, otherwise "Synchronizing....." or
// "Waiting for sync....." with the pending counts, or "Synchronized" alone
// (never while a reported change waits to be counted).
// While the session is offline, the cause's text stands first instead, and
// the pending counts follow it.
// REQUIRES: the record's mutex held, or no update running.
std::string statusText(const SyncStatus& status, int32_t languageType,
                       OfflineCause offline = OfflineCause::kNone);

// "Synchronized" in the language.
std::string synchronizedText(int32_t languageType);

// "%.1fM / %.1fM" of a transfer batch: done (at most total) and total, each
// taken to single precision and scaled by 2^-20 in single precision.
std::string sizeText(int64_t done, int64_t total);

}  // namespace tarvo
