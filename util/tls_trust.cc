#include "util/tls_trust.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdio.h>

#include <mutex>

#include "util/config.h"
#include "util/fs.h"

namespace tarvo {

namespace {

// Reads the whole file through the platform layer, so that paths that are
// not in the narrow code page also work.
bool readWholeFile(const std::string& path, std::string* out) {
  FILE* file = openFile(path, "rb");
  if (!file) return false;
  char buffer[16384];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) out->append(buffer, n);
  fclose(file);
  return true;
}

bool addPemAuthorities(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) added++;
    X509_free(cert);
  }
  BIO_free(bio);
  return added > 0;
}

// The store of the HTTPS transfers, built once and shared by their
// connections until the data folder's file changes: parsing the system's
// bundle again for every new connection costs tens of milliseconds each.
std::mutex gTransferStoreLock;
X509_STORE* gTransferStore = nullptr;  // one reference owned; guarded by the lock
std::string gTransferStorePem;          // the file's text it was built from

// A new reference to the current store.
X509_STORE* transferStore() {
  std::string path = joinPath(config::dataDir, kExtraAuthoritiesFile);
  std::string pem;
  bool present = readWholeFile(path, &pem);
  std::lock_guard<std::mutex> lock(gTransferStoreLock);
  if (!gTransferStore || pem != gTransferStorePem) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    X509_STORE_set_default_paths(store);
    // As libcurl sets up its own store.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    if (present && !addPemAuthorities(store, pem))
      printf("no certificate authority could be read from %s\n", path.c_str());
    X509_STORE_free(gTransferStore);
    gTransferStore = store;
    gTransferStorePem = pem;
  }
  X509_STORE_up_ref(gTransferStore);
  return gTransferStore;
}

CURLcode curlContextHook(CURL*, void* sslctx, void*) {
  X509_STORE* store = transferStore();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslctx), store);  // takes the reference
  return CURLE_OK;
}

}  // namespace

bool addTrustedAuthorities(SSL_CTX* ctx, const std::string& dataFolder) {
  bool ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
  if (dataFolder.empty()) return ok;
  std::string path = joinPath(dataFolder, kExtraAuthoritiesFile);
  std::string pem;
  if (!readWholeFile(path, &pem)) return ok;
  if (!addPemAuthorities(SSL_CTX_get_cert_store(ctx), pem)) {
    printf("no certificate authority could be read from %s\n", path.c_str());
    ok = false;
  }
  return ok;
}

bool addTrustedAuthorities(SSL_CTX* ctx) { return addTrustedAuthorities(ctx, config::dataDir); }

bool trustAuthoritiesInCurl(CURL* curl) {
  // libcurl's own bundle would be loaded for nothing: the hook replaces the
  // store it went into.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  return curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, curlContextHook) == CURLE_OK;
}

}  // namespace tarvo
