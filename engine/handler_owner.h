// What a storage handler needs from whoever owns it.
//
// The sync manager implements it and outlives every handler it creates. The
// handler calls it from its task thread, from the server connection's
// network thread (the merge of listed changes and the route replies), from
// the worker pool (the next page of a listing) and, while it is built or
// destroyed, from the script thread: every operation must be safe on any of
// them. The main database connection is opened serialized for that reason.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

namespace tarvo {

class LocalDB;
class ServerProxy;
class SyncStatus;
class ThreadPool;

class HandlerOwner {
 public:
  // The process-wide server session; never destroyed.
  virtual ServerProxy* server() const = 0;
  // The main database "db.sqlite": the sync folder's row (sequence, parse
  // time, root record).
  virtual LocalDB& mainDb() = 0;
  // For work a reply must not do on the network thread (the next page of a
  // listing). Callers never wait for what they queue.
  virtual ThreadPool& workerPool() = 0;

  // A fresh progress record for the folder, replacing an older one. Called
  // when the handler starts.
  virtual void createStatus(int32_t syncId) = 0;
  // Calls f with the folder's progress record; nothing when there is none.
  virtual void withStatus(int32_t syncId, const std::function<void(SyncStatus&)>& f) = 0;
  // The pending work counted at start-up, for the record and the log.
  virtual void setCounts(int32_t syncId, uint32_t downloads, uint32_t uploads, uint32_t folders,
                         uint32_t renames, uint32_t deletes, int64_t downloadBytes,
                         int64_t uploadBytes, int32_t failed) = 0;
  // Sends one status text to the host at once.
  virtual void notifyText(int32_t syncId, const std::string& text) = 0;

 protected:
  ~HandlerOwner() = default;  // handlers never own or delete their owner
};

}  // namespace tarvo
