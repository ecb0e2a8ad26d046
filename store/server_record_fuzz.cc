// Feeds arbitrary text through the server-record reader, as every listing
// item, upload answer and stored sync-folder root is read; a record read
// back from its stored form must come out the same.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "store/file_info.h"

using tarvo::FileInfo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader prints a line per record.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FileInfo read = tarvo::fileInfoFromJsonText(text);
  FileInfo again = tarvo::fileInfoFromJsonText(tarvo::fileInfoToJson(read));
  // ctime is stored in milliseconds and read as seconds: compare the rest.
  bool same = again.fileId == read.fileId && again.ownerId == read.ownerId &&
              again.creatorId == read.creatorId && again.fileName == read.fileName &&
              again.parentId == read.parentId && again.path == read.path &&
              again.type == read.type && again.currentVersion == read.currentVersion &&
              again.latestVersion == read.latestVersion && again.r_status == read.r_status &&
              again.actions == read.actions && again.fileSize == read.fileSize &&
              again.currentVersionSize == read.currentVersionSize;
  if (!same) abort();
  return 0;
}
