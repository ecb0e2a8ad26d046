/*
 * Does the tests' socket work over Winsock, converting between SOCKET and the signed SocketHandle
 * at each call. Winsock has to be started before anything else: the two functions that open a
 * listening or wake socket do so, and wakeSocket relies on one of them having run earlier in the
 * process.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include "util/test_socket.h"

namespace tarvo {
namespace testing_support {

namespace {

void startWinsock() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until WSAStartup has returned, so none reaches
  // socket() too early.
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in loopback(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

int boundPort(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }
// INVALID_SOCKET is an unsigned value; mapping it to kNoSocket lets callers test for failure the
// same way on both platforms.
SocketHandle handle(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s); }

}  // namespace

SocketHandle listenOnLoopback(std::string* host, int* port) {
  startWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  for (;;) {
    *host = randomLoopbackAddress();
    sockaddr_in addr = loopback(*host, 0);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
  }
  *port = boundPort(s);
  listen(s, 16);
  return handle(s);
}

SocketHandle openWakeSocket(const std::string& host, int* port) {
  startWinsock();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr = loopback(host, 0);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  *port = boundPort(s);
  return handle(s);
}

void wakeSocket(const std::string& host, int port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr = loopback(host, port);
  sendto(s, "w", 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  closesocket(s);
}

void waitReadable(const std::vector<SocketHandle>& sockets, std::vector<bool>* ready) {
  std::vector<WSAPOLLFD> fds;
  // A pending connection also raises POLLRDNORM, so listeners and connected sockets can share one
  // request.
  for (SocketHandle s : sockets) fds.push_back({raw(s), POLLRDNORM, 0});
  WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1);
  ready->clear();
  for (const WSAPOLLFD& p : fds) ready->push_back(p.revents != 0);
}

SocketHandle acceptClient(SocketHandle listening) { return handle(accept(raw(listening), nullptr, nullptr)); }

long receiveSome(SocketHandle socket, char* buffer, size_t size) {
  // recv's SOCKET_ERROR is -1, which already is the failure value the header promises, and 0 means
  // the peer has closed its side.
  return recv(raw(socket), buffer, static_cast<int>(size), 0);
}

void sendAll(SocketHandle socket, const std::string& data) {
  send(raw(socket), data.data(), static_cast<int>(data.size()), 0);
}

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) closesocket(raw(socket));
}

}  // namespace testing_support
}  // namespace tarvo
