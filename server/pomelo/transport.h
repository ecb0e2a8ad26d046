// One connection attempt of a client: name lookup, TCP with keep-alive, and
// TLS on top. Lives on the client's network thread; every call and callback
// happens there.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <uv.h>

namespace tarvo {
namespace pomelo {

class TlsSession;

class Transport {
 public:
  enum Failure {
    kDnsError,           // lookup failed or gave no IPv4/IPv6 address
    kConnStartError,     // the TCP connect could not be started
    kConnectError,       // the TCP connect failed
    kTlsHandshakeError,  // TLS failed before its handshake completed
    kTlsError,           // TLS failed, or the peer ended it, afterwards
    kReadErrorOrClose,   // read error, or the peer closed the stream
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onTcpConnected() = 0;
    virtual void onPlaintext(const std::string& data) = 0;
    virtual void onFailure(Failure failure) = 0;
    // A write of the given requests failed with `status` (a libuv code).
    virtual void onWriteFailed(const std::vector<uint32_t>& requestIds, int status) = 0;
  };

  // `tls` false gives a plain TCP stream.
  Transport(uv_loop_t* loop, Listener* listener, bool tls);
  // Closes at once; no callback follows.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  void connect(const std::string& host, int port);
  // Queues plaintext. Before the TLS handshake is done it waits; `atHead`
  // puts it before everything queued so far. `requestIds` name the requests
  // whose bytes these are.
  void send(const std::string& data, std::vector<uint32_t> requestIds = {}, bool atHead = false);

 private:
  struct Link;  // the libuv handles; outlives this object until libuv lets go
  friend struct Link;

  void onResolved(int status, struct addrinfo* result);
  void onConnected(int status);
  void onRead(ssize_t nread, const char* data);
  bool onWriteFailed(std::vector<uint32_t>* ids, int status);
  // These return false when a listener call destroyed this transport;
  // the caller must then return at once without touching any member.
  bool startTls();
  bool flush();
  bool writeCiphertext(std::vector<uint32_t> ids);
  bool fail(Failure failure);
  template <class F>
  bool notify(F call);

  uv_loop_t* _loop;
  Listener* _listener;
  bool _tls;
  Link* _link = nullptr;     // owned until released to its close callbacks
  TlsSession* _session = nullptr;  // owned
  std::string _host;
  int _port = 0;
  bool _tcpUp = false;
  bool _failed = false;
  struct Queued {
    std::string data;
    std::vector<uint32_t> ids;
  };
  std::vector<Queued> _queue;  // plaintext waiting for the handshake
  std::string _pending;        // plain TCP bytes to write
  bool* _alive = nullptr;      // set false by the destructor, see notify()
};

}  // namespace pomelo
}  // namespace tarvo
