// A small HTTP server on a random 127.x.y.z address and port, standing in for
// the host's notification server in tests. It records every request and the
// moment each client closes its connection, in the order they happen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    _listen = socket(AF_INET, SOCK_STREAM, 0);
    std::random_device random;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    for (;;) {
      _host = "127." + std::to_string(random() % 254 + 1) + "." + std::to_string(random() % 254 + 1) +
              "." + std::to_string(random() % 254 + 1);
      inet_pton(AF_INET, _host.c_str(), &addr.sin_addr);
      if (bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    }
    socklen_t len = sizeof addr;
    getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    listen(_listen, 16);
    if (pipe(_wake) != 0) abort();
    _thread = std::thread([this] { run(); });
  }

  ~TestHttpServer() {
    char stop = 's';
    (void)!write(_wake[1], &stop, 1);
    _thread.join();
    for (auto& client : _clients) close(client.fd);
    close(_listen);
    close(_wake[0]);
    close(_wake[1]);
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
    int fd;
    std::string buffer;
    std::string target;  // of the request read on it, once complete
  };

  void run() {
    for (;;) {
      std::vector<pollfd> fds = {{_wake[0], POLLIN, 0}, {_listen, POLLIN, 0}};
      for (auto& client : _clients) fds.push_back({client.fd, POLLIN, 0});
      poll(fds.data(), fds.size(), -1);
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        int fd = accept(_listen, nullptr, nullptr);
        if (fd >= 0) _clients.push_back({fd, "", ""});
      }
      for (size_t i = 2; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        Client& client = _clients[i - 2];
        char chunk[4096];
        ssize_t n = read(client.fd, chunk, sizeof chunk);
        if (n <= 0) {
          record("closed " + client.target, nullptr);
          close(client.fd);
          client.fd = -1;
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
        if (client.fd >= 0) open.push_back(client);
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

  void answer(int fd) {
    std::string response = "HTTP/1.1 " + std::to_string(_status) + " Status\r\nContent-Length: " +
                           std::to_string(_body.size()) + "\r\n" + _extraHeaders +
                           "Connection: close\r\n\r\n" + _body;
    (void)!write(fd, response.data(), response.size());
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
  int _listen = -1;
  int _wake[2] = {-1, -1};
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
