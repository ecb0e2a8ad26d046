#include "util/http_request.h"

#include <stdio.h>

#include <iostream>

#include "util/config.h"
#include "util/console_output.h"
#include "util/fatal.h"
#include "util/fs.h"

namespace tarvo {

namespace {

// Query texts are built in a buffer of this size; a longer one is cut.
constexpr size_t kQuerySize = 1024;
constexpr long kTimeoutSeconds = 10;

size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

}  // namespace

struct HttpRequest::Call {
  const char* name;    // for the failure line
  FILE* failureOut;    // stdout for status texts, stderr for the others
};

HttpRequest::HttpRequest(HandleFactory createHandle) : _createHandle(createHandle) {
  printf("%p-------HttpRequest::HttpRequest\n", static_cast<void*>(this));
  _cookieFile = wideToAnsi(utf8ToWide(joinPath(config::dataDir, "cookies.txt")));
}

HttpRequest::~HttpRequest() {
  if (_curl) curl_easy_cleanup(_curl);
  printf("%p-------HttpRequest::~HttpRequest\n", static_cast<void*>(this));
}

CURL* HttpRequest::newHandle(int exitCode) {
  _curl = _createHandle();
  if (!_curl) exitProcess(exitCode);
  return _curl;
}

std::string HttpRequest::escape(const std::string& text) {
  // libcurl keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX.
  char* escaped = curl_easy_escape(_curl, text.data(), static_cast<int>(text.size()));
  std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

int HttpRequest::perform(const Call& call, const std::string& url, std::string* response) {
  // Cookies are only read: no cookie jar is set, so the file is never written.
  curl_easy_setopt(_curl, CURLOPT_COOKIEFILE, _cookieFile.c_str());
  curl_easy_setopt(_curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(_curl, CURLOPT_WRITEDATA, response);
  // Runs on worker threads of a host process: no alarm signals for time-outs.
  curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(_curl, CURLOPT_TIMEOUT, kTimeoutSeconds);

  // The host may print or act on what it is told: the lines before stand first.
  flushConsole();
  CURLcode res = curl_easy_perform(_curl);
  int result = 0;
  if (res != CURLE_OK) {
    fprintf(call.failureOut, "HttpRequest::%s:curl_easy_perform() failed: %s\n", call.name,
            curl_easy_strerror(res));
    result = res;
  } else {
    long status = 0;
    curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 400) std::cout << "Response <" << status << "> thrown." << std::endl;
  }
  curl_easy_cleanup(_curl);
  _curl = nullptr;
  return result;
}

int HttpRequest::internalNotify(const std::string& baseUrl, int32_t task, const std::string& text,
                                bool syncing, int32_t failed, std::string* response) {
  newHandle(13);
  char query[kQuerySize];
  snprintf(query, sizeof query, "setSyncStatus?task=%d&text=%s&syncing=%s&failed=%d", task,
           escape(text).c_str(), syncing ? "true" : "false", failed);
  return perform({"internalNotify", stdout}, baseUrl + query, response);
}

int HttpRequest::internalNotify1(const std::string& baseUrl, const std::string& text,
                                 const std::string& action, int32_t taskId,
                                 std::string* response) {
  newHandle(14);
  char query[kQuerySize];
  snprintf(query, sizeof query, "alert?text=%s&action=%s&taskId=%d", escape(text).c_str(),
           action.c_str(), taskId);
  return perform({"internalNotify1", stderr}, baseUrl + query, response);
}

int HttpRequest::throwError(const std::string& baseUrl, const std::string& errName,
                            std::string* response) {
  newHandle(16);
  char query[kQuerySize];
  snprintf(query, sizeof query, "handleError?err=%s", errName.c_str());
  std::string url = baseUrl + query;
  printf("THROW-ERROR: %s\n", url.c_str());
  return perform({"throwError", stderr}, url, response);
}

}  // namespace tarvo
