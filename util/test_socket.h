// The sockets of the tests' small servers, behind one interface: POSIX
// sockets on POSIX, Winsock on Windows (test_socket_posix.cc,
// test_socket_win.cc). Test code only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tarvo {
namespace testing_support {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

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
