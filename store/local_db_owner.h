// What a sync folder's database connection needs from its owner.
//
// The storage handler implements it (passing the progress updates on to the
// sync manager's withStatus); the main database's connection has no owner.
// The calls come from whichever thread is using the connection at the time,
// so an owner whose connections are used by several threads must make these
// safe for that.
#pragma once

#include <stdint.h>

#include <string>

namespace tarvo {

class LocalDBOwner {
 public:
  // For the marker files: the fileId of the sync folder's cloud root and the
  // identity of this sync folder's database (account_syncId_createTime).
  virtual int64_t rootFileId() = 0;
  virtual std::string uniqueId() = 0;
  // The sync folder itself: marker files are written below it through no
  // link. Empty (the default) writes them at their path as it stands.
  virtual std::string syncRoot() const { return ""; }

  // One more transfer given up (a failed_files row was written or tried).
  virtual void addFailure() = 0;

  // Progress of sync folder syncId.
  virtual void addDownload(int32_t syncId, int64_t bytes) = 0;
  virtual void addUpload(int32_t syncId, int64_t bytes) = 0;
  virtual void downloadDone(int32_t syncId, int64_t bytes) = 0;
  virtual void uploadDone(int32_t syncId, int64_t bytes) = 0;
  virtual void countFolderToCreate(int32_t syncId) = 0;
  virtual void folderCreated(int32_t syncId) = 0;
  virtual void countDelete(int32_t syncId) = 0;

 protected:
  ~LocalDBOwner() = default;  // connections never own or delete their owner
};

}  // namespace tarvo
