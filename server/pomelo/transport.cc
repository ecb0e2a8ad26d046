/*
 * Carries a connection from name lookup through TCP and optional TLS to the exchange of plaintext,
 * driven by libuv callbacks. connect leads to onResolved, onConnected and then onRead; send queues
 * data that flush passes through the session or _pending, and writeCiphertext hands the result to
 * libuv. The first failure sets _failed and is the only one given to onFailure. A listener may
 * destroy the transport during a call, so these calls go through notify, and false means return
 * without touching a member.
 */
#include "server/pomelo/transport.h"

#include <string.h>

#include "server/pomelo/host_lookup.h"
#include "server/pomelo/tls_session.h"

namespace tarvo {
namespace pomelo {

namespace {

constexpr unsigned kKeepAliveDelaySeconds = 60;

}  // namespace

// The handles libuv holds on to. libuv may still call back after the
// Transport is gone (cancelled requests, close callbacks), so this outlives
// it and frees itself when libuv has let go of everything.
struct Transport::Link {
  Transport* owner;  // null once the transport has gone
  std::unique_ptr<HostLookup> lookup;  // owned; destroying it cancels the lookup
  uv_tcp_t tcp;
  bool tcpOpen = false;
  char readBuffer[65536];

  // Both must hold: the owner is gone, and the TCP handle was not opened or its close callback has
  // run.
  void releaseIfIdle() {
    if (!owner && !tcpOpen) delete this;
  }
};

namespace {

struct WriteRequest {
  // Must stay the first member: the write callback casts the uv_write_t pointer back to
  // WriteRequest.
  uv_write_t request;
  std::string data;
  std::vector<uint32_t> ids;
};

}  // namespace

Transport::Transport(uv_loop_t* loop, Listener* listener, bool tls)
    : _loop(loop), _listener(listener), _tls(tls) {}

Transport::~Transport() {
  // Tells the notify frame now on the stack that its transport is gone.
  if (_alive) *_alive = false;
  delete _session;
  if (!_link) return;
  Link* link = _link;
  link->owner = nullptr;
  link->lookup.reset();
  if (link->tcpOpen) {
    // Closing cancels pending connect and write requests; their callbacks run before this one, so
    // they still find the link, with a null owner.
    uv_close(reinterpret_cast<uv_handle_t*>(&link->tcp), [](uv_handle_t* handle) {
      Link* l = static_cast<Link*>(handle->data);
      l->tcpOpen = false;
      l->releaseIfIdle();
    });
  }
  link->releaseIfIdle();
}

void Transport::connect(const std::string& host, int port) {
  _host = host;
  _port = port;
  _link = new Link();
  _link->owner = this;
  Link* link = _link;
  // Cancelled with the link's lookup when the transport goes first, so the
  // link is still there whenever this runs.
  _link->lookup = std::make_unique<HostLookup>(
      _loop, host, std::to_string(port),
      [link](int status, struct addrinfo* result) { link->owner->onResolved(status, result); });
  if (!_link->lookup->started()) fail(kDnsError);
}

void Transport::onResolved(int status, struct addrinfo* result) {
  const struct addrinfo* chosen = nullptr;
  if (status == 0) {
    for (const struct addrinfo* a = result; a; a = a->ai_next) {
      if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
        chosen = a;
        break;
      }
    }
  }
  if (!chosen) {
    if (result) freeaddrinfo(result);
    fail(kDnsError);
    return;
  }
  // The address is copied out because the list it lies in is freed before the connect.
  struct sockaddr_storage address;
  memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
  if (result) freeaddrinfo(result);

  if (uv_tcp_init(_loop, &_link->tcp) != 0) {
    fail(kConnStartError);
    return;
  }
  _link->tcp.data = _link;
  // From here on the handle needs uv_close, even if the connect below does not start; the
  // destructor sees to that.
  _link->tcpOpen = true;
  auto* request = new uv_connect_t;
  request->data = _link;
  int rc = uv_tcp_connect(request, &_link->tcp, reinterpret_cast<struct sockaddr*>(&address),
                          [](uv_connect_t* req, int status) {
                            Link* link = static_cast<Link*>(req->data);
                            delete req;
                            if (link->owner) link->owner->onConnected(status);
                          });
  if (rc != 0) {
    delete request;
    fail(kConnStartError);
  }
}

// Runs a listener call and tells whether the transport survived it. The flag lives in this stack
// frame, since the members may be gone afterwards. Calls can nest: if a send inside onPlaintext
// leads to a failure whose handler deletes the transport, the inner frame clears the outer frame's
// flag too, and both return false.
template <class F>
bool Transport::notify(F call) {
  bool alive = true;
  bool* outer = _alive;
  _alive = &alive;
  call();
  if (!alive) {
    if (outer) *outer = false;
    return false;
  }
  _alive = outer;
  return true;
}

void Transport::onConnected(int status) {
  if (status != 0) {
    fail(kConnectError);
    return;
  }
  _tcpUp = true;
  uv_tcp_keepalive(&_link->tcp, 1, kKeepAliveDelaySeconds);
  uv_read_start(
      reinterpret_cast<uv_stream_t*>(&_link->tcp),
      [](uv_handle_t* handle, size_t, uv_buf_t* buf) {
        // One buffer per link is enough, because onRead copies the data before libuv asks for a
        // buffer again.
        Link* link = static_cast<Link*>(handle->data);
        *buf = uv_buf_init(link->readBuffer, sizeof(link->readBuffer));
      },
      [](uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
        Link* link = static_cast<Link*>(stream->data);
        if (link->owner) link->owner->onRead(nread, buf->base);
      });
  if (!notify([this] { _listener->onTcpConnected(); })) return;
  if (_tls) {
    startTls();
  } else {
    flush();
  }
}

bool Transport::startTls() {
  _session = new TlsSession();
  bool started = _session->start(_host);
  if (!writeCiphertext({})) return false;
  return started || fail(kTlsHandshakeError);
}

void Transport::onRead(ssize_t nread, const char* data) {
  if (_failed || nread == 0) return;
  if (nread < 0) {
    fail(kReadErrorOrClose);
    return;
  }
  if (!_tls) {
    std::string plaintext(data, nread);
    notify([&] { _listener->onPlaintext(plaintext); });
    return;
  }
  _session->feed(data, nread);
  if (!_session->handshakeDone()) {
    TlsSession::Result r = _session->handshake();
    // Sent before the result is judged, so that a TLS alert about a failed handshake still goes
    // out to the peer.
    if (!writeCiphertext({})) return;
    if (r == TlsSession::kFailed) {
      fail(kTlsHandshakeError);
      return;
    }
    if (r == TlsSession::kWantMore) return;
    // The handshake is over: what was queued meanwhile goes out, then control falls through to
    // read, since the same chunk may already hold application data.
    if (!flush() || _failed) return;
  }
  std::string plaintext;
  TlsSession::Result r = _session->read(&plaintext);
  if (!writeCiphertext({})) return;
  // Plaintext that came before a close or an error is delivered before the failure is reported.
  if (!plaintext.empty() && !notify([&] { _listener->onPlaintext(plaintext); })) return;
  if (_failed) return;
  if (r == TlsSession::kClosed || r == TlsSession::kFailed) fail(kTlsError);
}

void Transport::send(const std::string& data, std::vector<uint32_t> requestIds, bool atHead) {
  Queued item{data, std::move(requestIds)};
  if (atHead) {
    _queue.insert(_queue.begin(), std::move(item));
  } else {
    _queue.push_back(std::move(item));
  }
  if (!_failed && _tcpUp && (!_tls || (_session && _session->handshakeDone()))) flush();
}

bool Transport::flush() {
  std::vector<Queued> queue;
  // The loop works on a local vector, so a send from inside a listener callback cannot change it
  // underway.
  queue.swap(_queue);
  for (auto& item : queue) {
    if (_failed) return true;
    if (!_tls) {
      _pending.append(item.data);
    } else if (!_session->write(item.data.data(), item.data.size())) {
      if (!writeCiphertext({})) return false;
      return fail(kTlsError);
    }
    if (!writeCiphertext(std::move(item.ids))) return false;
  }
  return true;
}

bool Transport::writeCiphertext(std::vector<uint32_t> ids) {
  auto* request = new WriteRequest;
  if (_tls) {
    _session->takeOutput(&request->data);
  } else {
    request->data.swap(_pending);
  }
  if (request->data.empty() || !_link || !_link->tcpOpen) {
    delete request;
    return true;
  }
  request->ids = std::move(ids);
  request->request.data = _link;
  // uv_write does not copy the bytes, so they live in the request until the callback deletes it.
  uv_buf_t buf = uv_buf_init(&request->data[0], static_cast<unsigned>(request->data.size()));
  int rc = uv_write(&request->request, reinterpret_cast<uv_stream_t*>(&_link->tcp), &buf, 1,
                    [](uv_write_t* req, int status) {
                      auto* write = reinterpret_cast<WriteRequest*>(req);
                      Link* link = static_cast<Link*>(req->data);
                      if (status != 0 && link->owner && !write->ids.empty())
                        link->owner->onWriteFailed(&write->ids, status);
                      delete write;
                    });
  if (rc != 0) {
    std::vector<uint32_t> failed = std::move(request->ids);
    delete request;
    if (!failed.empty()) return onWriteFailed(&failed, rc);
  }
  return true;
}

bool Transport::onWriteFailed(std::vector<uint32_t>* ids, int status) {
  return notify([&] { _listener->onWriteFailed(*ids, status); });
}

bool Transport::fail(Failure failure) {
  if (_failed) return true;
  _failed = true;
  return notify([&] { _listener->onFailure(failure); });
}

}  // namespace pomelo
}  // namespace tarvo
