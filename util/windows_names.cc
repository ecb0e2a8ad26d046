#include "util/windows_names.h"

#include <stdint.h>
#include <string.h>

#include <vector>

namespace tarvo {

namespace {

// Code points of UTF-8 text; an invalid byte stands for itself, which keeps
// it different from every letter.
std::vector<uint32_t> codePoints(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool valid = i + extra < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid || (c >= 0x80 && c < 0xC0)) {
      out.push_back(0xDC00 | c);  // a lone surrogate no valid text holds
      i += 1;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

size_t utf16Length(const std::vector<uint32_t>& points) {
  size_t n = 0;
  for (uint32_t cp : points) n += cp > 0xFFFF ? 2 : 1;
  return n;
}

// The upper case the way a volume's table folds names, for the scripts most
// names use.
uint32_t upper(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 32;  // Latin-1
  if (cp == 0xFF) return 0x178;
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 &&
      cp != 0x17F) {
    // Latin Extended-A pairs: even upper, odd lower, except the stretch
    // 0x139-0x148 and 0x179-0x17E where odd is upper.
    bool oddUpper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    bool lower = oddUpper ? (cp % 2 == 0) : (cp % 2 == 1);
    return lower ? cp - 1 : cp;
  }
  if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) return cp - 32;  // Greek
  if (cp == 0x3C2) return 0x3A3;                                 // final sigma
  if (cp >= 0x430 && cp <= 0x44F) return cp - 32;                // Cyrillic
  if (cp >= 0x450 && cp <= 0x45F) return cp - 80;
  return cp;
}

bool isReservedDeviceName(const std::string& name) {
  // The part before the first dot counts, blanks before it too: "con.txt"
  // and "NUL " open the device.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::string folded;
  for (char c : stem) folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const char* const kThree[] = {"CON", "PRN", "AUX", "NUL"};
  if (folded.size() == 3) {
    for (const char* reserved : kThree)
      if (folded == reserved) return true;
    return false;
  }
  return (folded.compare(0, 3, "COM") == 0 || folded.compare(0, 3, "LPT") == 0) &&
         folded[3] >= '1' && folded[3] <= '9';
}

}  // namespace

bool windowsCanHoldName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || strchr("<>:\"/\\|?*", c) != nullptr) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  if (isReservedDeviceName(name)) return false;
  return utf16Length(codePoints(name)) <= 255;
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a == b) return false;
  std::vector<uint32_t> x = codePoints(a), y = codePoints(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (upper(x[i]) != upper(y[i])) return false;
  return true;
}

}  // namespace tarvo
