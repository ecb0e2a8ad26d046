#include "util/fitted_name.h"

#include <gtest/gtest.h>

#include "util/fs.h"

namespace tarvo {
namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FittedName, FitsTheFileSystemAndKeepsNamesThatFit) {
  const std::string suffix = ".v12.tarvotemp";
  // POSIX counts a name's bytes, Windows its UTF-16 units: there 126
  // two-byte characters leave room for the suffix.
  const bool limitInBytes = !nameFitsFileSystem(repeated("\xc3\xa9", 128));
  struct Case {
    std::string name;
    bool unchanged;
  } cases[] = {
      {"report.txt", true},
      {repeated("a", 255 - suffix.size()), true},
      {repeated("a", 256 - suffix.size()), false},
      {repeated("b", 255), false},
      {repeated("\xc3\xa9", 126), !limitInBytes},  // 252 bytes of two-byte characters
      {repeated("\xe4\xb8\xad", 85), !limitInBytes},
  };
  for (const Case& c : cases) {
    std::string fitted = fittedName(c.name, suffix);
    EXPECT_TRUE(nameFitsFileSystem(fitted)) << fitted.size();
    EXPECT_EQ(fitted == c.name + suffix, c.unchanged) << c.name.size();
    ASSERT_GE(fitted.size(), suffix.size());
    EXPECT_EQ(fitted.substr(fitted.size() - suffix.size()), suffix);
    // Cut between characters only: what stays of the name is its beginning.
    std::string head = c.unchanged ? c.name : fitted.substr(0, fitted.rfind('~'));
    if (!c.unchanged) {
      EXPECT_EQ(c.name.compare(0, head.size(), head), 0);
      EXPECT_NE(static_cast<unsigned char>(c.name[head.size()]) & 0xC0, 0x80);
    }
  }
  // Two long names that begin alike stay two names.
  EXPECT_NE(fittedName(repeated("x", 250) + "1", suffix), fittedName(repeated("x", 250) + "2", suffix));
}

TEST(FittedName, CutsAtCharacterBoundaries) {
  EXPECT_EQ(cutAtCharacter("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(cutAtCharacter("ab\xc3\xa9", 4), "ab\xc3\xa9");
  EXPECT_EQ(cutAtCharacter("\xe4\xb8\xad\xe4\xb8\xad", 5), "\xe4\xb8\xad");
  EXPECT_EQ(cutAtCharacter("abc", 0), "");
}

}  // namespace
}  // namespace tarvo
