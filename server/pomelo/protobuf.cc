#include "server/pomelo/protobuf.h"

#include <jansson.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "server/pomelo/message.h"

namespace tarvo {
namespace pomelo {

namespace {

enum Option { kRequired, kOptional, kRepeated };

enum WireType { kWireVarint = 0, kWireFixed64 = 1, kWireLength = 2, kWireFixed32 = 5 };

// Nesting deeper than this is refused, so that hostile input cannot exhaust
// the stack through self-referring definitions.
constexpr int kMaxDepth = 32;

struct Field {
  Option option;
  std::string type;
  uint32_t tag;
};

bool isNumberType(const std::string& type) {
  return type == "uInt32" || type == "sInt32" || type == "int32" || type == "uInt64" ||
         type == "sInt64" || type == "float" || type == "double";
}

int wireTypeOf(const std::string& type) {
  if (type == "uInt32" || type == "sInt32" || type == "int32" || type == "uInt64" ||
      type == "sInt64")
    return kWireVarint;
  if (type == "double") return kWireFixed64;
  if (type == "float") return kWireFixed32;
  return kWireLength;
}

bool isZigzag(const std::string& type) {
  return type == "sInt32" || type == "int32" || type == "sInt64";
}

}  // namespace

struct ProtoSet::Definition {
  const Definition* parent = nullptr;
  std::vector<std::pair<std::string, Field>> fields;  // in definition order
  std::map<uint32_t, size_t> byTag;                   // tag -> index in fields
  std::map<std::string, std::unique_ptr<Definition>> nested;

  const Field* field(const char* name) const {
    for (auto& f : fields)
      if (f.first == name) return &f.second;
    return nullptr;
  }
};

namespace {

using Definition = ProtoSet::Definition;

void parseDefinition(const json_t* obj, Definition* def) {
  const char* key;
  json_t* value;
  json_object_foreach(const_cast<json_t*>(obj), key, value) {
    std::vector<std::string> words;
    const char* p = key;
    while (*p) {
      const char* space = strchr(p, ' ');
      size_t n = space ? size_t(space - p) : strlen(p);
      words.emplace_back(p, n);
      p += n;
      if (*p == ' ') p++;
    }
    if (words.size() == 2 && words[0] == "message" && json_is_object(value)) {
      auto nested = std::make_unique<Definition>();
      nested->parent = def;
      parseDefinition(value, nested.get());
      def->nested[words[1]] = std::move(nested);
      continue;
    }
    if (words.size() != 3 || !json_is_integer(value)) continue;
    Option option;
    if (words[0] == "required") option = kRequired;
    else if (words[0] == "optional") option = kOptional;
    else if (words[0] == "repeated") option = kRepeated;
    else continue;
    json_int_t tag = json_integer_value(value);
    if (tag <= 0 || tag > 0x1FFFFFFF) continue;
    uint32_t t = static_cast<uint32_t>(tag);
    if (def->byTag.count(t) || def->field(words[2].c_str())) continue;
    def->byTag[t] = def->fields.size();
    def->fields.push_back({words[2], Field{option, words[1], t}});
  }
}

const Definition* findMessage(const std::map<std::string, std::unique_ptr<Definition>>& top,
                              const Definition* scope, const std::string& type) {
  for (const Definition* d = scope; d; d = d->parent) {
    auto it = d->nested.find(type);
    if (it != d->nested.end()) return it->second.get();
  }
  auto it = top.find("message " + type);
  return it == top.end() ? nullptr : it->second.get();
}

class Encoder {
 public:
  explicit Encoder(const std::map<std::string, std::unique_ptr<Definition>>& top) : _top(top) {}

  bool message(const Definition* def, const json_t* msg, std::string* out, int depth) {
    if (!json_is_object(msg) || depth > kMaxDepth) return false;
    for (auto& f : def->fields)
      if (f.second.option == kRequired && !json_object_get(msg, f.first.c_str())) return false;
    const char* key;
    json_t* value;
    json_object_foreach(const_cast<json_t*>(msg), key, value) {
      const Field* field = def->field(key);
      if (!field) continue;
      if (field->option != kRepeated) {
        appendTag(*field, out);
        if (!prop(def, field->type, value, out, depth)) return false;
        continue;
      }
      if (!json_is_array(value)) return false;
      size_t n = json_array_size(value);
      if (n == 0) continue;
      if (isNumberType(field->type)) {
        appendTag(*field, out);
        appendVarint(n, out);
        for (size_t i = 0; i < n; i++)
          if (!prop(def, field->type, json_array_get(value, i), out, depth)) return false;
      } else {
        for (size_t i = 0; i < n; i++) {
          appendTag(*field, out);
          if (!prop(def, field->type, json_array_get(value, i), out, depth)) return false;
        }
      }
    }
    return true;
  }

 private:
  static void appendTag(const Field& field, std::string* out) {
    appendVarint((uint64_t(field.tag) << 3) | wireTypeOf(field.type), out);
  }

  bool prop(const Definition* scope, const std::string& type, const json_t* value,
            std::string* out, int depth) {
    if (isNumberType(type)) {
      if (!json_is_number(value)) return false;
      double d = json_number_value(value);
      if (type == "float" || type == "double") {
        if (type == "float") {
          float f = static_cast<float>(d);
          out->append(reinterpret_cast<const char*>(&f), 4);  // little-endian host
        } else {
          out->append(reinterpret_cast<const char*>(&d), 8);
        }
        return true;
      }
      bool wide = type == "uInt64" || type == "sInt64";
      if (json_is_real(value)) d = trunc(d);
      long long n = json_is_integer(value) ? json_integer_value(value) : (long long)d;
      if (json_is_real(value) && (d > 9.2e18 || d < -9.2e18)) return false;
      uint64_t coded;
      if (isZigzag(type)) {
        if (!wide && (n < INT32_MIN || n > INT32_MAX)) return false;
        coded = n < 0 ? (uint64_t(-(n + 1)) * 2 + 1) : uint64_t(n) * 2;
      } else {
        if (n < 0 || (!wide && n > (long long)UINT32_MAX)) return false;
        coded = uint64_t(n);
      }
      appendVarint(coded, out);
      return true;
    }
    if (type == "string") {
      if (!json_is_string(value)) return false;
      size_t n = json_string_length(value);
      appendVarint(n, out);
      out->append(json_string_value(value), n);
      return true;
    }
    const Definition* nested = findMessage(_top, scope, type);
    if (!nested) return false;
    std::string inner;
    if (!message(nested, value, &inner, depth + 1)) return false;
    appendVarint(inner.size(), out);
    out->append(inner);
    return true;
  }

  const std::map<std::string, std::unique_ptr<Definition>>& _top;
};

class Decoder {
 public:
  Decoder(const std::map<std::string, std::unique_ptr<Definition>>& top,
          const unsigned char* data)
      : _top(top), _data(data) {}

  // Decodes data[*pos .. end) into `msg`.
  bool message(const Definition* def, size_t* pos, size_t end, json_t* msg, int depth) {
    if (depth > kMaxDepth) return false;
    while (*pos < end) {
      uint64_t head;
      if (!readVarint(_data, end, pos, 5, 0xFFFFFFFFull, &head)) return false;
      auto it = def->byTag.find(static_cast<uint32_t>(head >> 3));
      if (it == def->byTag.end()) return false;
      const std::string& name = def->fields[it->second].first;
      const Field& field = def->fields[it->second].second;
      if ((head & 7) != uint64_t(wireTypeOf(field.type))) return false;
      if (field.option != kRepeated) {
        json_t* value = prop(def, field.type, pos, end, depth);
        if (!value) return false;
        json_object_set_new(msg, name.c_str(), value);
        continue;
      }
      json_t* array = json_object_get(msg, name.c_str());
      if (!array) {
        array = json_array();
        json_object_set_new(msg, name.c_str(), array);
      }
      if (isNumberType(field.type)) {
        uint64_t count;
        if (!readVarint(_data, end, pos, 5, 0xFFFFFFFFull, &count)) return false;
        // Every value takes at least one byte; a larger count is a lie.
        if (count > end - *pos) return false;
        for (uint64_t i = 0; i < count; i++) {
          json_t* value = prop(def, field.type, pos, end, depth);
          if (!value) return false;
          json_array_append_new(array, value);
        }
      } else {
        json_t* value = prop(def, field.type, pos, end, depth);
        if (!value) return false;
        json_array_append_new(array, value);
      }
    }
    return *pos == end;
  }

 private:
  json_t* prop(const Definition* scope, const std::string& type, size_t* pos, size_t end,
               int depth) {
    if (type == "float" || type == "double") {
      size_t n = type == "float" ? 4 : 8;
      if (end - *pos < n) return nullptr;
      double d;
      if (n == 4) {
        float f;
        memcpy(&f, _data + *pos, 4);
        d = f;
      } else {
        memcpy(&d, _data + *pos, 8);
      }
      *pos += n;
      if (!isfinite(d)) return nullptr;  // JSON has no form for these
      return json_real(d);
    }
    if (isNumberType(type)) {
      bool wide = type == "uInt64" || type == "sInt64";
      uint64_t v;
      if (!readVarint(_data, end, pos, wide ? 10 : 5, wide ? UINT64_MAX : 0xFFFFFFFFull, &v))
        return nullptr;
      if (isZigzag(type)) {
        int64_t n = (v & 1) ? -int64_t(v >> 1) - 1 : int64_t(v >> 1);
        return json_integer(n);
      }
      if (v > uint64_t(INT64_MAX)) return nullptr;
      return json_integer(static_cast<json_int_t>(v));
    }
    uint64_t length;
    if (!readVarint(_data, end, pos, 5, 0xFFFFFFFFull, &length)) return nullptr;
    if (length > end - *pos) return nullptr;
    size_t start = *pos;
    size_t stop = start + length;
    if (type == "string") {
      *pos = stop;
      return json_stringn(reinterpret_cast<const char*>(_data + start), length);
    }
    const Definition* nested = findMessage(_top, scope, type);
    if (!nested) return nullptr;
    json_t* msg = json_object();
    if (!message(nested, pos, stop, msg, depth + 1)) {
      json_decref(msg);
      return nullptr;
    }
    return msg;
  }

  const std::map<std::string, std::unique_ptr<Definition>>& _top;
  const unsigned char* _data;
};

}  // namespace

ProtoSet::ProtoSet() = default;
ProtoSet::~ProtoSet() = default;

bool ProtoSet::load(const json_t* protos) {
  _routes.clear();
  if (!json_is_object(protos)) return false;
  const char* key;
  json_t* value;
  json_object_foreach(const_cast<json_t*>(protos), key, value) {
    if (!json_is_object(value)) continue;
    auto def = std::make_unique<Definition>();
    parseDefinition(value, def.get());
    _routes[key] = std::move(def);
  }
  return true;
}

bool ProtoSet::has(const std::string& route) const { return _routes.count(route) > 0; }

bool ProtoSet::encode(const std::string& route, const json_t* msg, std::string* out) const {
  auto it = _routes.find(route);
  if (it == _routes.end()) return false;
  std::string coded;
  if (!Encoder(_routes).message(it->second.get(), msg, &coded, 0)) return false;
  out->append(coded);
  return true;
}

json_t* ProtoSet::decode(const std::string& route, const void* data, size_t length) const {
  auto it = _routes.find(route);
  if (it == _routes.end()) return nullptr;
  json_t* msg = json_object();
  size_t pos = 0;
  if (!Decoder(_routes, static_cast<const unsigned char*>(data))
           .message(it->second.get(), &pos, length, msg, 0)) {
    json_decref(msg);
    return nullptr;
  }
  return msg;
}

}  // namespace pomelo
}  // namespace tarvo
