// Feeds arbitrary text through the reading of the web host's JSON answers,
// as every transfer reads them: the body up to its first NUL, parsed, then
// read field by field. What is read must be what the answer holds.
#include <jansson.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "transfer/web_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  json_error_t error;
  json_t* root = json_loads(body.c_str(), 0, &error);
  if (!root) return 0;
  tarvo::WebAnswer answer = tarvo::readWebAnswer(root);
  const json_t* url = json_object_get(root, "url");
  if (answer.hasUrl != json_is_string(url)) abort();
  if (answer.hasUrl && answer.url != json_string_value(url)) abort();
  const json_t* token = json_object_get(root, "uploadToken");
  if (answer.hasUploadToken != json_is_string(token)) abort();
  if (answer.success != json_is_true(json_object_get(root, "success"))) abort();
  if (!json_is_object(root) && (answer.success || answer.hasUrl || answer.hasFileId || answer.code)) abort();
  json_decref(root);
  return 0;
}
