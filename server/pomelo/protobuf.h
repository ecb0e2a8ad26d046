// Protocol-buffer bodies as Pomelo codes them. Definitions come from the
// handshake as JSON: per route an object whose keys read
// "required|optional|repeated TYPE NAME" (value: the tag) or "message NAME"
// (value: a nested definition). Types: uInt32, int32 and sInt32 (both zigzag),
// uInt64, sInt64, float, double, string, or the name of a nested message,
// searched from the innermost definition outwards and then among top-level
// "message NAME" entries. Repeated numbers are written once as a tag, a count
// and the values; repeated strings and messages carry one tag each.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

typedef struct json_t json_t;

namespace tarvo {
namespace pomelo {

class ProtoSet {
 public:
  ProtoSet();
  ~ProtoSet();
  ProtoSet(const ProtoSet&) = delete;
  ProtoSet& operator=(const ProtoSet&) = delete;

  // Replaces the definitions by those in `protos` (an object); entries that
  // are not objects are skipped. False when `protos` is not an object.
  bool load(const json_t* protos);
  bool has(const std::string& route) const;

  // Codes `msg` (an object) by the definition of `route`. False when there is
  // none, a required field is missing or a value does not fit its type.
  bool encode(const std::string& route, const json_t* msg, std::string* out) const;
  // Decodes by the definition of `route`. A new object, or null when there is
  // no definition or the bytes do not follow it.
  json_t* decode(const std::string& route, const void* data, size_t length) const;

  struct Definition;

 private:
  std::map<std::string, std::unique_ptr<Definition>> _routes;
};

}  // namespace pomelo
}  // namespace tarvo
