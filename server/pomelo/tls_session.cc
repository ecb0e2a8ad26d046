/*
 * Runs the client side of OpenSSL without a socket, through two memory BIOs. start sets up
 * verification and creates the client hello; after that the caller feeds ciphertext in, calls
 * handshake until it is done, and then uses read and write. Nothing here sends, so takeOutput has
 * to follow the calls that may produce ciphertext, those of the handshake included.
 */
#include "server/pomelo/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <uv.h>

#include "util/tls_trust.h"

namespace tarvo {
namespace pomelo {

namespace {

bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return uv_inet_pton(AF_INET, host.c_str(), buffer) == 0 ||
         uv_inet_pton(AF_INET6, host.c_str(), buffer) == 0;
}

}  // namespace

TlsSession::TlsSession() = default;

TlsSession::~TlsSession() {
  if (_ssl) SSL_free(_ssl);
  if (_ctx) SSL_CTX_free(_ctx);
}

bool TlsSession::start(const std::string& host) {
  _ctx = SSL_CTX_new(TLS_client_method());
  if (!_ctx) return noteError(), false;
  SSL_CTX_set_min_proto_version(_ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(_ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(_ctx, SSL_VERIFY_PEER, nullptr);
  // A store that failed to load fully still verifies: it just trusts less.
  addTrustedAuthorities(_ctx);

  _ssl = SSL_new(_ctx);
  if (!_ssl) return noteError(), false;
  _in = BIO_new(BIO_s_mem());
  _out = BIO_new(BIO_s_mem());
  if (!_in || !_out) {
    // SSL_set_bio has not run yet, so the session does not own the BIOs and they are freed here.
    BIO_free(_in);
    BIO_free(_out);
    _in = _out = nullptr;
    return noteError(), false;
  }
  SSL_set_bio(_ssl, _in, _out);
  X509_VERIFY_PARAM* param = SSL_get0_param(_ssl);
  // A certificate name whose wildcard is only part of a label, such as f*, does not match.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named;
  if (isIpAddress(host)) {
    // An address is matched against the certificate's IP entries and is not sent as server name,
    // which TLS reserves for DNS names.
    named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
            SSL_set_tlsext_host_name(_ssl, host.c_str()) == 1;
  }
  if (!named) return noteError(), false;
  SSL_set_connect_state(_ssl);
  // No input has come yet, so the normal result is kWantMore, with the hello waiting in _out.
  return handshake() != kFailed;
}

void TlsSession::feed(const char* data, size_t length) {
  BIO_write(_in, data, static_cast<int>(length));
}

TlsSession::Result TlsSession::handshake() {
  if (_done) return kOk;
  // SSL_get_error also looks at the thread's error queue, so a stale entry could make a mere wait
  // look like a failure.
  ERR_clear_error();
  int rc = SSL_do_handshake(_ssl);
  if (rc == 1) {
    _done = true;
    return kOk;
  }
  int error = SSL_get_error(_ssl, rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return kWantMore;
  noteError();
  return kFailed;
}

TlsSession::Result TlsSession::read(std::string* plaintext) {
  char buffer[16384];
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(_ssl, buffer, sizeof(buffer));
    if (n > 0) {
      plaintext->append(buffer, n);
      continue;
    }
    int error = SSL_get_error(_ssl, n);
    // The input is used up; a partial record stays buffered until the next feed completes it.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return kOk;
    if (error == SSL_ERROR_ZERO_RETURN) return kClosed;
    noteError();
    return kFailed;
  }
}

bool TlsSession::write(const char* data, size_t length) {
  if (!_done) return false;
  size_t offset = 0;
  while (offset < length) {
    ERR_clear_error();
    // Memory BIOs grow as needed, so a write completes unless TLS failed.
    int n = SSL_write(_ssl, data + offset, static_cast<int>(length - offset));
    if (n <= 0) {
      noteError();
      return false;
    }
    offset += n;
  }
  return true;
}

void TlsSession::takeOutput(std::string* out) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied before the reset.
  long n = BIO_get_mem_data(_out, &data);
  if (n > 0) out->append(data, n);
  (void)BIO_reset(_out);
}

void TlsSession::noteError() {
  unsigned long code = ERR_peek_last_error();
  char text[256] = "TLS error";
  if (code) ERR_error_string_n(code, text, sizeof(text));
  _error = text;
  if (_ssl) {
    long verify = SSL_get_verify_result(_ssl);
    if (verify != X509_V_OK) _error += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  }
  ERR_clear_error();
}

}  // namespace pomelo
}  // namespace tarvo
