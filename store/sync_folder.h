// One configured sync folder, as read from a row of the host's syncFolders
// table. A value: copy it freely.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "store/file_info.h"

namespace tarvo {

struct SyncFolder {
  int32_t id = 0;                   // the syncId of the folder's records
  std::string localPath;            // absolute local path
  FileInfo rootInfo;                // the cloud root folder, from the fileInfo JSON
  std::vector<int64_t> excludeIds;  // cloud ids left out (column exludeIds)
  int32_t status = 0;               // 0: active; rows with another value are skipped
  int64_t firstSyncTime = 0;        // first change sequence received
  int64_t createTime = 0;
  int32_t syncType = 0;
};

// The exludeIds column: decimal ids separated by commas, read as the JSON
// array "[" + text + "]". A non-integer element gives 0; text that does not
// parse, and an empty text, give an empty list.
std::vector<int64_t> parseExcludeIds(const std::string& text);

}  // namespace tarvo
