// TLS 1.2 client side over memory buffers: ciphertext goes in from the socket
// and comes out for the socket, plaintext goes in and out for the protocol.
// The peer's chain and its host name (or IP address) are always verified
// against the trusted authorities of util/tls_trust.h.
#pragma once

#include <stddef.h>

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace tarvo {
namespace pomelo {

class TlsSession {
 public:
  enum Result { kOk, kWantMore, kFailed, kClosed };

  TlsSession();
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Prepares the session for `host` and produces the client hello.
  bool start(const std::string& host);

  // Ciphertext that arrived from the peer.
  void feed(const char* data, size_t length);
  // Advances the handshake: kOk once it is done, kWantMore while it needs
  // more input, kFailed when it failed (verification included).
  Result handshake();
  bool handshakeDone() const { return _done; }
  // Appends the plaintext that is ready. kClosed when the peer ended the
  // session, kFailed on a TLS error, otherwise kOk.
  Result read(std::string* plaintext);
  // Encrypts plaintext; only after the handshake.
  bool write(const char* data, size_t length);
  // Moves the ciphertext waiting for the socket into `out`.
  void takeOutput(std::string* out);

  // The reason of the last failure, for diagnostics.
  std::string lastError() const { return _error; }

 private:
  void noteError();

  SSL_CTX* _ctx = nullptr;  // owned
  SSL* _ssl = nullptr;      // owned; owns both memory BIOs
  BIO* _in = nullptr;       // ciphertext from the peer
  BIO* _out = nullptr;      // ciphertext to the peer
  bool _done = false;
  std::string _error;
};

}  // namespace pomelo
}  // namespace tarvo
