/*
 * Turns calls for folders, files and finished uploads into JSON requests on the one connection,
 * and turns the answers back into result codes. Ids are sent as decimal strings. An operation
 * packs a body, hands it to request_fileHandler and releases its own reference straight
 * afterwards, since the connection doesn't consume it. Callbacks are captured by value because the
 * answer usually arrives after the call has returned. A mutex guards the creation and lookup of
 * the shared proxy, not the requests.
 */
#include "server/server_proxy.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "server/routes.h"

namespace tarvo {

namespace {

std::mutex gSharedMutex;
ServerProxy* gShared = nullptr;  // guarded by gSharedMutex; never destroyed

// Ids travel as strings: 42 is sent as "42".
std::string idText(int64_t id) { return std::to_string(static_cast<long long>(id)); }

// A missing or non-integer code counts as failure -1, so a malformed answer is never taken for
// success.
int resultCodeOf(const json_t* response) {
  json_t* code = json_object_get(response, "resultCode");
  return json_is_integer(code) ? static_cast<int>(json_integer_value(code)) : -1;
}

// The adapter of the three routes that answer with a result code only.
ServerConnection::ResponseCallback resultOnly(ServerProxy::ResultCallback callback,
                                              std::function<void(int)> onSuccess) {
  // A null response means the request was refused, and the caller then hears nothing. Otherwise
  // success is printed first and the code passed on, whatever it is. The callback may be empty.
  return [callback, onSuccess](json_t* response) {
    if (!response) return;
    int code = resultCodeOf(response);
    if (code == 0) onSuccess(code);
    if (callback) callback(code);
  };
}

}  // namespace

ServerProxy* ServerProxy::shared() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  return gShared;
}

ServerProxy* ServerProxy::createShared(SyncManager* manager, const std::string& connectorHost) {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  // The lock is held during construction, so two threads arriving together get the same proxy.
  // Once it exists, the manager and host of later calls are ignored.
  if (!gShared) gShared = new ServerProxy(new ServerConnection(manager, connectorHost));
  return gShared;
}

void ServerProxy::createDir(const FileInfo& folder, CreateDirCallback callback) {
  std::string parent = idText(folder.parentId);
  json_t* body = json_pack("{s:s,s:s,s:b}", "dirName", folder.fileName.c_str(), "destDir",
                           parent.c_str(), "dontNotify", 1);
  _connection->request_fileHandler(kRouteCreateDir, body, [callback](json_t* response) {
    if (!response) {
      callback(-1, -1, FileInfo());
      return;
    }
    int code = resultCodeOf(response);
    // The id stays -1 unless the code is 0 and "did" is a string: "42" gives 42, while an integer
    // is not accepted.
    int64_t id = -1;
    if (code == 0) {
      printf("the new folder has been synchronized to the server...\n");
      json_t* did = json_object_get(response, "did");
      if (json_is_string(did)) id = strtoll(json_string_value(did), nullptr, 10);
    }
    FileInfo info = fileInfoFromJson(json_object_get(response, "fileInfo"));
    callback(code, id, info);
  });
  json_decref(body);
}

void ServerProxy::deleteByIds(const FileInfo& item, ResultCallback callback) {
  std::string id = idText(item.fileId);
  // The route takes a list, so the one id is sent as an array of one.
  json_t* body = json_pack("{s:[s]}", "fidArr", id.c_str());
  _connection->request_fileHandler(
      kRouteDeleteByIds, body,
      resultOnly(callback, [](int code) { printf("remove, resultCode:%d...\n", code); }));
  json_decref(body);
}

void ServerProxy::rename(const FileInfo& item, ResultCallback callback) {
  std::string id = idText(item.fileId);
  json_t* body = json_pack("{s:s,s:s}", "fid", id.c_str(), "newName", item.fileName.c_str());
  _connection->request_fileHandler(
      kRouteRename, body,
      resultOnly(callback, [](int) { printf("the item has been renamed on the server...\n"); }));
  json_decref(body);
}

void ServerProxy::move(const FileInfo& item, ResultCallback callback) {
  std::string id = idText(item.fileId);
  std::string parent = idText(item.parentId);
  json_t* body = json_pack("{s:s,s:s}", "fid", id.c_str(), "destDirId", parent.c_str());
  _connection->request_fileHandler(
      kRouteMove, body,
      resultOnly(callback, [](int) { printf("the path has been moved on the server...\n"); }));
  json_decref(body);
}

void ServerProxy::sendUploadsCompletedMessage(int count, const int64_t* fileIds) {
  json_t* ids = json_array();
  for (int i = 0; i < count; i++)
    if (fileIds[i] != 0) json_array_append_new(ids, json_string(idText(fileIds[i]).c_str()));
  // The "o" format passes ownership of ids to the body, so only the body is released below.
  json_t* body = json_pack("{s:o}", "fileIds", ids);
  if (!body) printf("json_pack didn't return the right value\n");
  _connection->request_fileHandler(kRouteUploadsCompleted, body, [](json_t*) {});
  json_decref(body);
}

void ServerProxy::request(const char* route, const json_t* body,
                          ServerConnection::ResponseCallback callback) {
  _connection->request_fileHandler(route, body, std::move(callback));
}

}  // namespace tarvo
