// HTTPDownloader: brings the current version of one remote file to its place
// in the sync folder. Step 1 asks "/netdrive/getOriginFileUrl.do" for the
// content URL; step 2 fetches the content into a temporary file beside the
// target (resuming what an earlier attempt left there) and, once the whole
// content is there and matches the server's digest, lets it replace the
// target. Arrived contents land in groups (see Task): one transaction
// records a group as synced, then each takes its target's place; other
// outcomes go into the record when the task is destroyed.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "store/file_info.h"
#include "transfer/task.h"

// OpenSSL's own declaration: the header stays out of the files that include
// this one, which are then built once for both libraries (cmake/TarvoTargets.cmake).
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tarvo {

// The temporary file of a download: localPath + ".v<version>.tarvotemp",
// the name cut to fit the file system where that is too long.
std::string downloadTempPath(const std::string& localPath, int32_t version);
// True for a file recorded as synced whose content still waits in its
// download's temporary file (localPath is the file's): about to be put in
// place, or left there when the process ended in between. Its missing file
// is no removal.
bool downloadNotLanded(const FileInfo& record, const std::string& localPath);

class HTTPDownloader : public Task {
 public:
  HTTPDownloader(TransferOwner* owner, const FileInfo& record, CURLM* multi);
  ~HTTPDownloader() override;

  int64_t getId() override { return _fileInfo.id; }
  bool getBatchId(int64_t*) override { return false; }
  int32_t getType() override { return kDownloader; }
  bool prepare(TransferRunner* queue) override;
  bool finish(TransferRunner* queue) override;
  // The whole content arrived: clears the target's path (a local change
  // there kept first, the old content removed), or false with the outcome.
  bool clearForLanding() override;
  // The record as synced with the temporary file's time and digest.
  void recordLanding() override;
  void landingRolledBack() override;
  // Renames the temporary file to the target; the record as it was when
  // that fails.
  void land() override;

  const FileInfo& fileInfo() const { return _fileInfo; }

 private:
  bool finishOriginUrl();
  void finishContent();
  void startDigest();
  // Ends _md5 into the record's digest and closes the temporary file.
  void closeTemp();
  // Closes and deletes the temporary file: the next attempt starts afresh.
  void dropTemp();
  // Whether the temporary file holds the whole content the server named.
  bool tempIsComplete();
  // Takes the record's path as it is now: the file, or a folder above it,
  // renamed or moved here while it downloads takes the download along.
  void followRecordPath();
  // The host's alert for a content given up because it could not be put in
  // place.
  void tellNotPutInPlace();
  // The answer's status is known at the first byte: a 200 to a ranged
  // request restarts the content, so the temporary file starts again.
  void checkRestart();

  static size_t writeFile(char* data, size_t size, size_t count, void* task);
  static size_t readHeader(char* data, size_t size, size_t count, void* task);

  FileInfo _fileInfo;
  // The digest of the content the record last synced; _fileInfo's digest
  // becomes that of the arriving content.
  std::string _syncedDigest;
  std::string _localPath;  // the record's path when last looked at (task thread)
  FILE* _file = nullptr;  // owned; the temporary file during step 2
  unsigned char _digest[16] = {};
  EVP_MD_CTX* _md5 = nullptr;  // owned; open while step 2 writes
  std::string _tempPath;
  int64_t _resumeBytes = 0;
  bool _statusChecked = false;
  bool _discardBody = false;
  // From the content answer's headers: the digest (ETag) and, for a 416, the
  // full size ("Content-Range: bytes */N", -1 when not named).
  std::string _serverDigest;
  int64_t _serverSize = -1;
  // The whole content is in the temporary file, verified, waiting to land.
  bool _contentArrived = false;
  // What recordLanding found: 0 recorded, -1 the record could not be
  // written, else the error reading the temporary file.
  int _landingError = -1;
};

}  // namespace tarvo
