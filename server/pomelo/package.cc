#include "server/pomelo/package.h"

namespace tarvo {
namespace pomelo {

bool encodePackage(PackageType type, const void* body, size_t length, std::string* out) {
  if (length > kMaxPackageBody) return false;
  char header[kPackageHeaderSize] = {
      static_cast<char>(type), static_cast<char>((length >> 16) & 0xFF),
      static_cast<char>((length >> 8) & 0xFF), static_cast<char>(length & 0xFF)};
  out->append(header, sizeof(header));
  if (length > 0) out->append(static_cast<const char*>(body), length);
  return true;
}

void PackageReader::feed(const void* data, size_t length) {
  // Drop what was already taken before the buffer grows again.
  if (_offset > 0) {
    _buffer.erase(0, _offset);
    _offset = 0;
  }
  _buffer.append(static_cast<const char*>(data), length);
}

bool PackageReader::next(Package* package) {
  size_t available = _buffer.size() - _offset;
  if (available < kPackageHeaderSize) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(_buffer.data() + _offset);
  size_t length = (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
  if (available < kPackageHeaderSize + length) return false;
  package->type = p[0];
  package->body.assign(_buffer, _offset + kPackageHeaderSize, length);
  _offset += kPackageHeaderSize + length;
  return true;
}

}  // namespace pomelo
}  // namespace tarvo
