#include "server/pomelo/message.h"

namespace tarvo {
namespace pomelo {

namespace {

bool hasId(MessageType type) { return type == kMsgRequest || type == kMsgResponse; }
bool hasRoute(MessageType type) { return type != kMsgResponse; }

}  // namespace

void appendVarint(uint64_t value, std::string* out) {
  do {
    unsigned char byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out->push_back(static_cast<char>(byte));
  } while (value != 0);
}

bool readVarint(const unsigned char* data, size_t length, size_t* pos, int maxBytes,
                uint64_t maxValue, uint64_t* value) {
  uint64_t result = 0;
  for (int i = 0; i < maxBytes; i++) {
    if (*pos >= length) return false;
    unsigned char byte = data[(*pos)++];
    result |= uint64_t(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      if (result > maxValue) return false;
      *value = result;
      return true;
    }
  }
  return false;
}

bool encodeMessage(MessageType type, uint32_t id, const std::string& route, uint16_t routeCode,
                   const std::string& body, std::string* out) {
  bool compressed = hasRoute(type) && routeCode > 0;
  if (hasRoute(type) && !compressed && route.size() > kMaxRouteLength) return false;
  out->push_back(static_cast<char>((type << 1) | (compressed ? 1 : 0)));
  if (hasId(type)) appendVarint(id, out);
  if (hasRoute(type)) {
    if (compressed) {
      out->push_back(static_cast<char>(routeCode >> 8));
      out->push_back(static_cast<char>(routeCode & 0xFF));
    } else {
      out->push_back(static_cast<char>(route.size()));
      out->append(route);
    }
  }
  out->append(body);
  return true;
}

bool decodeMessage(const void* data, size_t length, Message* message) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (length < 1 || p[0] >= 8) return false;
  size_t pos = 1;
  MessageType type = static_cast<MessageType>((p[0] >> 1) & 0x3);
  *message = Message();
  message->type = type;
  if (hasId(type)) {
    uint64_t id = 0;
    if (!readVarint(p, length, &pos, 5, 0xFFFFFFFFull, &id)) return false;
    message->id = static_cast<uint32_t>(id);
  }
  if (hasRoute(type)) {
    if (p[0] & 1) {
      if (length - pos < 2) return false;
      message->routeCompressed = true;
      message->routeCode = static_cast<uint16_t>((p[pos] << 8) | p[pos + 1]);
      pos += 2;
    } else {
      if (length - pos < 1) return false;
      size_t n = p[pos++];
      if (length - pos < n) return false;
      message->route.assign(reinterpret_cast<const char*>(p + pos), n);
      pos += n;
    }
  }
  message->body.assign(reinterpret_cast<const char*>(p + pos), length - pos);
  return true;
}

}  // namespace pomelo
}  // namespace tarvo
