/*
 * Reads a comma-separated id list by letting the JSON parser do the work: "5,6" becomes [5,6].
 */
#include "store/sync_folder.h"

#include <jansson.h>

namespace tarvo {

std::vector<int64_t> parseExcludeIds(const std::string& text) {
  std::vector<int64_t> ids;
  std::string array = "[" + text + "]";
  json_error_t error;
  json_t* value = json_loadb(array.data(), array.size(), 0, &error);
  // A failed parse gives null, which both json_is_array and json_decref accept.
  if (!json_is_array(value)) {
    json_decref(value);
    return ids;
  }
  size_t index;
  json_t* element;
  json_array_foreach(value, index, element) ids.push_back(json_integer_value(element));
  json_decref(value);
  return ids;
}

}  // namespace tarvo
