// Feeds arbitrary text through the reading of the host's cookie file, the
// way every request of the system reads it: libcurl loads the file named by
// CURLOPT_COOKIEFILE into a handle that shares its cookies, and the cookies
// it kept are listed.
#include <curl/curl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "util/fuzz_input_file.h"

namespace {
std::string gPath;
CURLSH* gShare = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gPath = tarvo::fuzzInputPath("cookies_fuzz");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  gShare = curl_share_init();
  curl_share_setopt(gShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvo::writeFuzzInput(gPath, data, size);
  CURL* curl = curl_easy_init();
  if (!curl) abort();
  curl_easy_setopt(curl, CURLOPT_SHARE, gShare);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, gPath.c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "RELOAD");
  struct curl_slist* cookies = nullptr;
  curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
  curl_slist_free_all(cookies);
  // The shared store starts empty for the next input.
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
  curl_easy_cleanup(curl);
  return 0;
}
