/*
 * Tests addTrustedAuthorities on a temporary data folder. The fixture gives each test its own
 * folder, SSL_CTX and newly made authority; a test may write cacert.pem, then loads the
 * authorities into the context and tries to verify the authority's certificate against the
 * context's store. The certificate is generated on the spot, so the system's default store does
 * not hold it and only the file can make it trusted.
 */
#include "util/tls_trust.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

// A self-signed authority made for the test.
struct TestAuthority {
  TestAuthority() {
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY_keygen_init(kctx);
    EVP_PKEY_CTX_set_ec_paramgen_curve_nid(kctx, NID_X9_62_prime256v1);
    EVP_PKEY_keygen(kctx, &key);
    EVP_PKEY_CTX_free(kctx);
    cert = X509_new();
    // X.509 versions count from zero: 2 means version 3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting 60 seconds in the past makes the certificate valid at once, even if the clock steps
    // back slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tls trust test CA"), -1, -1, 0);
    // The same name as subject and issuer, with a signature by its own key, makes the certificate
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints,
                                              const_cast<char*>("critical,CA:TRUE"));
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(cert, key, EVP_sha256());
  }
  ~TestAuthority() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    std::string s(data, n);
    BIO_free(bio);
    return s;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// Passes no intermediate certificates, so the outcome rests on what the context's store holds.
bool verifies(SSL_CTX* ctx, X509* cert) {
  X509_STORE_CTX* vctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(vctx, SSL_CTX_get_cert_store(ctx), cert, nullptr);
  bool ok = X509_verify_cert(vctx) == 1;
  X509_STORE_CTX_free(vctx);
  return ok;
}

class TlsTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempFolder();
    ctx = SSL_CTX_new(TLS_client_method());
  }
  void TearDown() override {
    SSL_CTX_free(ctx);
    removeTree(dir);
  }
  void writeFile(const std::string& text) {
    FILE* f = fopen((dir + "/cacert.pem").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string dir;
  SSL_CTX* ctx = nullptr;
  TestAuthority authority;
};

TEST_F(TlsTrustTest, AuthorityInTheDataFolderIsTrusted) {
  writeFile(authority.pem());
  EXPECT_TRUE(addTrustedAuthorities(ctx, dir));
  EXPECT_TRUE(verifies(ctx, authority.cert));
}

TEST_F(TlsTrustTest, WithoutTheFileOnlyTheDefaultStoreIsTrusted) {
  EXPECT_TRUE(addTrustedAuthorities(ctx, dir));
  EXPECT_FALSE(verifies(ctx, authority.cert));
}

TEST_F(TlsTrustTest, FileWithoutCertificatesIsReported) {
  writeFile("not a certificate\n");
  // The file exists but yields no certificate, which makes the result false even where the default
  // store loaded.
  EXPECT_FALSE(addTrustedAuthorities(ctx, dir));
  EXPECT_FALSE(verifies(ctx, authority.cert));
}

}  // namespace
}  // namespace tarvo
