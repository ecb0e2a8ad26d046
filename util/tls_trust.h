// Which certificate authorities this system trusts for its TLS connections:
// the system's default store, plus the file "cacert.pem" in the data folder
// when the host has put one there (how an enterprise or test authority is
// added). The Pomelo connection and the HTTPS transfers both use this, so
// they always agree.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef void CURL;

namespace tarvo {

constexpr const char* kExtraAuthoritiesFile = "cacert.pem";

// Loads the default store and <dataFolder>/cacert.pem (when present) into
// `ctx`. False when the default store cannot be set up or the extra file
// exists but holds no usable certificate; whatever did load stays loaded.
bool addTrustedAuthorities(SSL_CTX* ctx, const std::string& dataFolder);
// The same with the configured data folder.
bool addTrustedAuthorities(SSL_CTX* ctx);

// Makes a libcurl handle verify against the default store plus the extra
// authorities of the configured data folder, one store shared by all
// handles and rebuilt when the file changes. Peer and host verification
// stay as libcurl has them (on). False when libcurl's TLS backend does not
// take the hook.
bool trustAuthoritiesInCurl(CURL* curl);

}  // namespace tarvo
