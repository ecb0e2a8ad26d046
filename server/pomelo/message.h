// Messages: the body of a data package. A flag byte (bits 1-2 the message
// type, bit 0 set when the route is a 2-byte code), the request id in base-128
// groups for requests and responses, the route for requests, notifies and
// pushes, then the body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tarvo {
namespace pomelo {

enum MessageType : uint8_t {
  kMsgRequest = 0,
  kMsgNotify = 1,
  kMsgResponse = 2,
  kMsgPush = 3,
};

constexpr size_t kMaxRouteLength = 255;

struct Message {
  MessageType type = kMsgRequest;
  uint32_t id = 0;
  bool routeCompressed = false;
  uint16_t routeCode = 0;  // when routeCompressed
  std::string route;       // when not routeCompressed
  std::string body;
};

// Base-128 groups, least significant first.
void appendVarint(uint64_t value, std::string* out);
// Reads a base-128 number of at most `maxBytes` bytes from data[*pos...].
// False when it runs past `length`, uses more bytes or exceeds `maxValue`.
bool readVarint(const unsigned char* data, size_t length, size_t* pos, int maxBytes,
                uint64_t maxValue, uint64_t* value);

// Appends the coded message. routeCode above 0 sends the route as its code;
// otherwise the route text is sent. False, with `out` unchanged, for a route
// text longer than kMaxRouteLength.
bool encodeMessage(MessageType type, uint32_t id, const std::string& route, uint16_t routeCode,
                   const std::string& body, std::string* out);

// Decodes one message. False for a flag of 8 or more, a truncated id or
// route, or an id that does not fit 32 bits.
bool decodeMessage(const void* data, size_t length, Message* message);

}  // namespace pomelo
}  // namespace tarvo
