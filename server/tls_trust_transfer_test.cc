// The shared trust helper in libcurl: HTTPS to the emulator's web host
// verifies only with the authority the host put in the data folder.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "util/config.h"
#include "server/testing/emulator_process.h"
#include "util/test_dir.h"
#include "util/tls_trust.h"

namespace tarvo {
namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

CURLcode fetch(const std::string& url, bool withHook) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  if (withHook) {
    EXPECT_TRUE(trustAuthoritiesInCurl(curl));
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

TEST(TlsTrustTransfer, HttpsVerifiesAgainstTheDataFolderAuthority) {
  testing::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.start()) << emulator.error();
  std::string url = emulator.info("webUrl") + "/";
  ASSERT_EQ(url.compare(0, 8, "https://"), 0) << url;
  TestDir dir;
  config::dataDir = dir.path();

  EXPECT_EQ(fetch(url, true), CURLE_PEER_FAILED_VERIFICATION) << "no authority in the folder yet";
  ASSERT_TRUE(writeTextFile(dir / "cacert.pem", emulator.caPem()));
  EXPECT_EQ(fetch(url, true), CURLE_OK);
  EXPECT_EQ(fetch(url, false), CURLE_PEER_FAILED_VERIFICATION) << "only through the hook";

  // The handles share one store; it follows the file when that changes.
  testing::EmulatorProcess other;
  ASSERT_TRUE(other.start()) << other.error();
  ASSERT_NE(other.caPem(), emulator.caPem());
  ASSERT_TRUE(writeTextFile(dir / "cacert.pem", other.caPem()));
  EXPECT_EQ(fetch(url, true), CURLE_PEER_FAILED_VERIFICATION) << "the first authority is gone";
  EXPECT_EQ(fetch(other.info("webUrl") + "/", true), CURLE_OK);
  config::resetConfig();
}

}  // namespace
}  // namespace tarvo
