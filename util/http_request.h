// One GET request to the host's loopback notification server.
//
// The host (the desktop UI) runs a small HTTP server on 127.0.0.1:uiPort and
// learns everything the engine has to say through three query forms:
// "setSyncStatus", "alert" and "handleError". An HttpRequest performs one such
// request on the calling thread, with its own libcurl easy handle, limited to
// 10 s; nothing is retried. Cookies are read from <dataDir>/cookies.txt, which
// the host writes and the engine never writes.
//
// REQUIRES: curl_global_init has run (SyncManager::initialize does it).
#pragma once

#include <curl/curl.h>
#include <stdint.h>

#include <string>

namespace tarvo {

class HttpRequest {
 public:
  // Creates a libcurl easy handle; tests pass one that fails, to see the
  // process end. The engine uses the default.
  using HandleFactory = CURL* (*)();

  // Prints "%p-------HttpRequest::HttpRequest\n" and sets _cookieFile.
  explicit HttpRequest(HandleFactory createHandle = curl_easy_init);
  // Prints "%p-------HttpRequest::~HttpRequest\n".
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Each performs one request to baseUrl + its query text and returns 0, or
  // libcurl's result code when the request failed (refused, unreachable, no
  // answer within 10 s). The response body is appended to *response. Any HTTP
  // status counts as delivered; 400 is only logged. When no easy handle can
  // be made the process ends with 13, 14 and 16 respectively.

  // "setSyncStatus?task=%d&text=%s&syncing=%s&failed=%d", text percent-encoded.
  int internalNotify(const std::string& baseUrl, int32_t task, const std::string& text,
                     bool syncing, int32_t failed, std::string* response);
  // "alert?text=%s&action=%s&taskId=%d", text percent-encoded, action as given.
  int internalNotify1(const std::string& baseUrl, const std::string& text,
                      const std::string& action, int32_t taskId, std::string* response);
  // "handleError?err=%s", the error kind's name as given.
  int throwError(const std::string& baseUrl, const std::string& errName, std::string* response);

 private:
  struct Call;  // what differs between the three operations
  CURL* newHandle(int exitCode);
  std::string escape(const std::string& text);
  int perform(const Call& call, const std::string& url, std::string* response);

  HandleFactory _createHandle;
  // "cookies.txt" in dataDir, in the encoding libcurl opens file names with.
  std::string _cookieFile;
  // Owned; exists only while one of the operations runs.
  CURL* _curl = nullptr;
};

}  // namespace tarvo
