/*
 * Gives the tests' servers blocking TCP and UDP sockets over plain POSIX calls, with file
 * descriptors carried in SocketHandle. A listener picks its own loopback address and port and
 * reports both. A wake socket can then be polled next to it, so that one datagram sent to its port
 * ends a wait that has no timeout.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/test_socket.h"

namespace tarvo {
namespace testing_support {

namespace {

sockaddr_in loopback(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // After a bind to port 0 the number the system chose is known only to the socket, so it is asked
  // for here.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

SocketHandle listenOnLoopback(std::string* host, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  for (;;) {
    *host = randomLoopbackAddress();
    sockaddr_in addr = loopback(*host, 0);
    // Port 0 leaves the port to the system, so a retry changes only the address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
  }
  *port = boundPort(fd);
  listen(fd, 16);
  return fd;
}

SocketHandle openWakeSocket(const std::string& host, int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = loopback(host, 0);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  *port = boundPort(fd);
  return fd;
}

void wakeSocket(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = loopback(host, port);
  sendto(fd, "w", 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

void waitReadable(const std::vector<SocketHandle>& sockets, std::vector<bool>* ready) {
  std::vector<pollfd> fds;
  for (SocketHandle s : sockets) fds.push_back({static_cast<int>(s), POLLIN, 0});
  poll(fds.data(), fds.size(), -1);
  ready->clear();
  // poll also reports hang-ups and errors unasked; they count as ready, so the next read finds
  // them.
  for (const pollfd& p : fds) ready->push_back(p.revents != 0);
}

SocketHandle acceptClient(SocketHandle listening) {
  int fd = accept(static_cast<int>(listening), nullptr, nullptr);
  return fd >= 0 ? fd : kNoSocket;
}

long receiveSome(SocketHandle socket, char* buffer, size_t size) {
  return static_cast<long>(read(static_cast<int>(socket), buffer, size));
}

void sendAll(SocketHandle socket, const std::string& data) {
  (void)!write(static_cast<int>(socket), data.data(), data.size());
}

void closeSocket(SocketHandle socket) {
  // Accepts the kNoSocket that a failed acceptClient returns.
  if (socket != kNoSocket) close(static_cast<int>(socket));
}

}  // namespace testing_support
}  // namespace tarvo
