// A small HTTP server on a random 127.x.y.z address and port, standing in for
// the host's notification server in tests. It records every request and the
// moment each client closes its connection, in the order they happen.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/config.h"
#include "util/test_dir.h"
#include "util/test_socket.h"

namespace tarvo {
namespace testing_support {

struct RecordedRequest {
  std::string target;  // path and query, as sent
  std::map<std::string, std::string> headers;  // names in lower case
};

class TestHttpServer {
 public:
  // status 0: read requests but never answer (a host that hangs).
  explicit TestHttpServer(int status = 200, std::string body = "ok",
                          std::string extraHeaders = "")
      : _status(status), _body(std::move(body)), _extraHeaders(std::move(extraHeaders)) {
    _listen = listenOnLoopback(&_host, &_port);
    _wake = openWakeSocket(_host, &_wakePort);
    _thread = std::thread([this] { run(); });
  }

  ~TestHttpServer() {
    _stopping = true;
    wakeSocket(_host, _wakePort);
    _thread.join();
    for (auto& client : _clients) closeSocket(client.fd);
    closeSocket(_listen);
    closeSocket(_wake);
  }

  std::string host() const { return _host; }
  int port() const { return _port; }
  std::string baseUrl() const { return "http://" + _host + ":" + std::to_string(_port) + "/"; }

  std::vector<RecordedRequest> requests() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
  }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> result;
    for (auto& r : _requests) result.push_back(r.target);
    return result;
  }
  // "request <target>" and "closed <target>" in the order they happened.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  size_t requestCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.size();
  }
  // Waits (generously) until n requests have arrived.
  bool waitForRequests(size_t n) {
    return waitUntil([&] { return _requests.size() >= n; });
  }
  // Waits (generously) until n events have been recorded. A client's close
  // reaches the server thread some time after the client has moved on, so
  // "closed" is only certain to be in events() once this has returned true.
  bool waitForEvents(size_t n) {
    return waitUntil([&] { return _events.size() >= n; });
  }

 private:
  struct Client {
    SocketHandle fd;
    std::string buffer;
    std::string target;  // of the request read on it, once complete
  };

  void run() {
    for (;;) {
      std::vector<SocketHandle> sockets = {_wake, _listen};
      for (auto& client : _clients) sockets.push_back(client.fd);
      std::vector<bool> ready;
      waitReadable(sockets, &ready);
      if (ready[0] && _stopping) return;
      if (ready[1]) {
        SocketHandle fd = acceptClient(_listen);
        if (fd != kNoSocket) _clients.push_back({fd, "", ""});
      }
      for (size_t i = 2; i < sockets.size(); i++) {
        if (!ready[i]) continue;
        Client& client = _clients[i - 2];
        char chunk[4096];
        long n = receiveSome(client.fd, chunk, sizeof chunk);
        if (n <= 0) {
          record("closed " + client.target, nullptr);
          closeSocket(client.fd);
          client.fd = kNoSocket;
          continue;
        }
        client.buffer.append(chunk, n);
        if (client.target.empty() && client.buffer.find("\r\n\r\n") != std::string::npos) {
          RecordedRequest request = parse(client.buffer);
          client.target = request.target;
          record("request " + request.target, &request);
          if (_status != 0) answer(client.fd);
        }
      }
      std::vector<Client> open;
      for (auto& client : _clients)
        if (client.fd != kNoSocket) open.push_back(client);
      _clients.swap(open);
    }
  }

  template <typename Condition>
  bool waitUntil(Condition condition) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(120), condition);
  }

  static RecordedRequest parse(const std::string& text) {
    RecordedRequest request;
    size_t lineEnd = text.find("\r\n");
    std::string line = text.substr(0, lineEnd);
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    request.target = line.substr(first + 1, last - first - 1);
    size_t pos = lineEnd + 2;
    for (;;) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      std::string header = text.substr(pos, end - pos);
      size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      for (char& c : name) c = static_cast<char>(tolower(c));
      size_t value = header.find_first_not_of(' ', colon + 1);
      request.headers[name] = value == std::string::npos ? "" : header.substr(value);
      pos = end + 2;
    }
    return request;
  }

  void answer(SocketHandle fd) {
    std::string response = "HTTP/1.1 " + std::to_string(_status) + " Status\r\nContent-Length: " +
                           std::to_string(_body.size()) + "\r\n" + _extraHeaders +
                           "Connection: close\r\n\r\n" + _body;
    sendAll(fd, response);
    // The client sees the end of the body, then closes; "closed" follows.
  }

  void record(const std::string& event, RecordedRequest* request) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
    if (request) _requests.push_back(*request);
    _changed.notify_all();
  }

  const int _status;
  const std::string _body;
  const std::string _extraHeaders;
  std::string _host;
  int _port = 0;
  SocketHandle _listen = kNoSocket;
  SocketHandle _wake = kNoSocket;  // readable once the destructor wakes the thread
  int _wakePort = 0;
  std::atomic<bool> _stopping{false};
  std::vector<Client> _clients;  // used only by the server thread
  std::thread _thread;

  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<RecordedRequest> _requests;  // guarded by _mutex
  std::vector<std::string> _events;        // guarded by _mutex
};

// An address and port nobody listens on: requests there are refused at once.
inline std::string refusedBaseUrl() {
  TestHttpServer probe;
  return probe.baseUrl();  // closed again when probe goes
}

// A fresh data folder (config::dataDir) for the test's lifetime; puts every
// configuration value back afterwards.
class ScopedDataDir {
 public:
  ScopedDataDir() { config::dataDir = _dir.path(); }
  ~ScopedDataDir() { config::resetConfig(); }
  const std::string& path() const { return _dir.path(); }

 private:
  TestDir _dir;
};

}  // namespace testing_support
}  // namespace tarvo
