// What a transfer task and the transfer runner need from the engine of their
// sync folder. The storage handler implements it; every call comes from the
// handler's task thread (the thread that runs the runner's passes), except
// quitting(), which the progress callbacks read inside libcurl on that same
// thread while another thread may be setting the flag.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "store/file_info.h"

namespace tarvo {

class LocalDB;
class SyncStatus;

// The server's answer for a folder or file that no longer exists, to an
// upload and to a folder's creation alike.
constexpr int32_t kTargetGone = 101;

class TransferOwner {
 public:
  // The stop flag of the engine: running transfers abort, no new one starts.
  virtual bool quitting() const = 0;
  virtual int32_t transferSyncId() const = 0;
  // Absolute local path of a stored relative path ("./Root/a.txt").
  virtual std::string absolutePath(const std::string& relPath) const = 0;
  // The sync folder itself: every write goes below it, through no link.
  virtual std::string syncRoot() const = 0;
  // The task thread's database connection; outcomes are written through it.
  virtual LocalDB& taskDb() = 0;
  // Runs f on this sync folder's progress record (SyncManager::withStatus).
  virtual void withStatus(const std::function<void(SyncStatus&)>& f) = 0;
  // A user alert with this sync folder's id as task id (NotifyChannel::alert).
  virtual void alert(const std::string& text, const std::string& action) = 0;
  // The server said another user holds a lock on this file.
  virtual void fileLocked(int64_t fileId) = 0;
  // The server said the cloud item an upload of the record goes to (its
  // folder, or the file of a new version) no longer exists (kTargetGone).
  virtual void uploadTargetGone(const FileInfo& record) = 0;
  // Queues an HTTPDownloader for the record when its actions allow the
  // download (the caller holds the runner's queue mutex); false declines.
  virtual bool startDownload(const FileInfo& record) = 0;
  // Called before a download puts the cloud content at the record's local
  // path, while something is there. True when the path may be taken: what is
  // there is what the record last synced (mTime, digest) or the content
  // arriving (incomingDigest), or the user's change has been moved aside to a
  // conflict copy. False when a change stays in the way.
  virtual bool clearForDownload(const FileInfo& record, const std::string& incomingDigest) = 0;
  // Moves a cloud version's content, fetched into tempPath, beside the
  // record's file as a conflict copy, recorded as a new local file to upload.
  // The copy's relative path, or empty when it could not be put there (the
  // temporary file then stays for the caller).
  virtual std::string keepCloudVersionCopy(const FileInfo& record, const std::string& tempPath) = 0;
  // "netDrive.fileHandler.sendUploadsCompletedMessage" with these ids
  // (ServerProxy::sendUploadsCompletedMessage).
  virtual void sendUploadsCompleted(int count, const int64_t* fileIds) = 0;
  // Called by a pass whenever few of its tasks wait (no batch check running,
  // the queue mutex not held): the owner may queue its next transfers now
  // rather than after the pass, so the pass does not run dry while they are
  // made ready. False once it has nothing more for this pass, which then
  // asks no more.
  virtual bool topUpTransfers() { return false; }

 protected:
  ~TransferOwner() = default;  // tasks and runners never own their engine
};

}  // namespace tarvo
