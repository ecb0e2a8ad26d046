/*
 * Copies the fields of a parsed JSON answer into a struct that owns its strings, so the result
 * outlives the JSON tree.
 */
#include "transfer/web_answer.h"

#include <stdlib.h>

#include <jansson.h>

namespace tarvo {

WebAnswer readWebAnswer(const json_t* root) {
  WebAnswer answer;
  // Gives null for a missing key or a root that is no object; jansson's type checks then fail and
  // json_integer_value returns 0.
  auto get = [root](const char* key) { return json_object_get(root, key); };
  answer.success = json_is_true(get("success"));
  answer.code = static_cast<int32_t>(json_integer_value(get("code")));
  answer.start = json_integer_value(get("start"));
  if (json_is_string(get("url"))) {
    answer.hasUrl = true;
    answer.url = json_string_value(get("url"));
  }
  if (json_is_string(get("uploadToken"))) {
    answer.hasUploadToken = true;
    answer.uploadToken = json_string_value(get("uploadToken"));
  }
  if (json_is_string(get("fileId"))) {
    answer.hasFileId = true;
    answer.fileId = strtoll(json_string_value(get("fileId")), nullptr, 10);
  }
  const json_t* version = get("version");
  // Both 7 and "7" give 7; an absent key gives 0 through the integer branch.
  answer.version = json_is_string(version)
                       ? static_cast<int32_t>(strtol(json_string_value(version), nullptr, 10))
                       : static_cast<int32_t>(json_integer_value(version));
  if (json_is_string(get("msg"))) answer.msg = json_string_value(get("msg"));
  return answer;
}

}  // namespace tarvo
