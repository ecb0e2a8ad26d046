/*
 * Shortens a name character by character until it fits together with a hash mark and its suffix,
 * the hash being taken from the uncut name.
 */
#include "util/fitted_name.h"

#include <stdint.h>
#include <stdio.h>

#include "util/fs.h"

namespace tarvo {

std::string cutAtCharacter(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  // A continuation byte (10xxxxxx) belongs to the character before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string fittedName(const std::string& name, const std::string& suffix) {
  if (nameFitsFileSystem(name + suffix)) return name + suffix;
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char mark[16];
  snprintf(mark, sizeof mark, "~%08x", hash);
  std::string tail = mark + suffix;
  std::string head = name;
  // With a 255-byte limit, a 251-byte ASCII name and a 14-byte suffix, the tail takes 9 + 14 = 23
  // bytes and head shrinks to 232.
  while (!head.empty() && !nameFitsFileSystem(head + tail))
    head = cutAtCharacter(head, head.size() - 1);
  return head + tail;
}

}  // namespace tarvo
