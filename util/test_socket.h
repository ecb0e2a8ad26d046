// The sockets of the tests' small servers, behind one interface: POSIX
// sockets on POSIX, Winsock on Windows (test_socket_posix.cc,
// test_socket_win.cc). Test code only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

namespace tarvo {
namespace testing_support {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// A random address of 127.0.0.0/8 other than the network's first and last.
inline std::string randomLoopbackAddress() {
  static thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> octet(1, 254);
  return "127." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
         std::to_string(octet(random));
}

// A TCP socket listening on a random 127.x.y.z address and a free port.
SocketHandle listenOnLoopback(std::string* host, int* port);
// A UDP socket on host and a free port, which wakeSocket makes readable.
SocketHandle openWakeSocket(const std::string& host, int* port);
void wakeSocket(const std::string& host, int port);
// Waits until at least one of the sockets can be read (or accepted from);
// ready[i] tells which.
void waitReadable(const std::vector<SocketHandle>& sockets, std::vector<bool>* ready);
SocketHandle acceptClient(SocketHandle listening);
// Bytes read, 0 at the end, -1 on a failure.
long receiveSome(SocketHandle socket, char* buffer, size_t size);
void sendAll(SocketHandle socket, const std::string& data);
void closeSocket(SocketHandle socket);

}  // namespace testing_support
}  // namespace tarvo
