// Packages: the unit on the stream. A 4-byte header (type, then the body
// length as 3 bytes, most significant first) followed by the body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tarvo {
namespace pomelo {

enum PackageType : uint8_t {
  PC_PKG_HANDSHAKE = 1,
  PC_PKG_HANDSHAKE_ACK = 2,
  PC_PKG_HEARBEAT = 3,
  PC_PKG_DATA = 4,
  PC_PKG_KICK = 5,
};

constexpr size_t kPackageHeaderSize = 4;
// The length field has 3 bytes.
constexpr size_t kMaxPackageBody = 0xFFFFFF;

// Appends header and body to `out`. False, with `out` unchanged, when the
// body is longer than kMaxPackageBody.
bool encodePackage(PackageType type, const void* body, size_t length, std::string* out);

// Splits a byte stream into packages. Feed it what arrives, in order; it
// keeps an incomplete package until the rest comes.
class PackageReader {
 public:
  struct Package {
    uint8_t type;
    std::string body;
  };

  void feed(const void* data, size_t length);
  // Takes the next complete package. False when none is complete yet.
  bool next(Package* package);
  void clear() {
    _buffer.clear();
    _offset = 0;
  }

 private:
  std::string _buffer;  // bytes received and not yet taken
  size_t _offset = 0;   // start of the first untaken package in _buffer
};

}  // namespace pomelo
}  // namespace tarvo
