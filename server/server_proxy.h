// ServerProxy: the process-wide way to the server. It holds only the
// connection and offers one operation per route; each builds the body and
// adapts the answer for its caller. Callbacks run on the network thread
// (or at once on the caller's thread when a request is refused).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "server/server_connection.h"
#include "store/file_info.h"

namespace tarvo {

class ServerProxy {
 public:
  using ResultCallback = std::function<void(int resultCode)>;
  using CreateDirCallback =
      std::function<void(int resultCode, int64_t folderId, const FileInfo& info)>;

  explicit ServerProxy(ServerConnection* connection) : _connection(connection) {}

  // The process-wide proxy; null until the first manager has created it.
  static ServerProxy* shared();
  // Creates the proxy and its connection the first time; later calls return
  // the existing one. Neither is ever destroyed.
  static ServerProxy* createShared(SyncManager* manager, const std::string& connectorHost);

  ServerConnection* connection() const { return _connection; }

  // Creates `folder` (its fileName) inside its parentId. Refused requests
  // give (-1, -1, empty record).
  void createDir(const FileInfo& folder, CreateDirCallback callback);
  // The three below never call back when the request was refused.
  void deleteByIds(const FileInfo& item, ResultCallback callback);
  // Renames the item to its fileName.
  void rename(const FileInfo& item, ResultCallback callback);
  // Moves the item into its parentId.
  void move(const FileInfo& item, ResultCallback callback);
  // Ids equal to 0 are left out; the answer is ignored.
  void sendUploadsCompletedMessage(int count, const int64_t* fileIds);
  // Any route: the answer (or null) goes to the caller unchanged.
  void request(const char* route, const json_t* body, ServerConnection::ResponseCallback callback);

 private:
  ServerConnection* _connection;  // not owned; lives as long as the process
};

}  // namespace tarvo
