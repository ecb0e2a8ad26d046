/*
 * Runs tables of names through windowsCanHoldName and sameNameIgnoringCase, with rows on both
 * sides of each limit, and prints the names of a row that fails.
 */
#include "util/windows_names.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(WindowsNames, NamesWindowsCanHold) {
  struct Case {
    // A std::string and not a pointer, because one row has a zero byte in its middle, where a C
    // string would end.
    std::string name;
    bool holds;
  } cases[] = {
      {"report.txt", true},   {"CON", false},         {"con", false},
      {"Con.txt", false},     {"NUL ", false},        {"nul.tar.gz", false},
      {"COM1", false},        {"lpt9.log", false},    {"COM0", true},
      {"COM10", true},        {"CONSOLE", true},      {"icon", true},
      {"AUX_1", true},        {"trailing.", false},   {"trailing ", false},
      {" leading", true},     {".hidden", true},      {"a<b", false},
      {"a>b", false},         {"a:b", false},         {"a\"b", false},
      {"a|b", false},         {"a?b", false},         {"a*b", false},
      {"a\\b", false},        {"a/b", false},         {"tab\there", false},
      {std::string("nul\0x", 5), false},              {"", false},
      {".", false},           {"..", false},          {"日本語の名前", true},
      {std::string(255, 'a'), true},                  {std::string(256, 'a'), false},
      // 100 three-byte characters are 300 bytes but 100 UTF-16 units; 128
      // four-byte ones are 512 bytes and 256 units.
      {[] { std::string s; for (int i = 0; i < 100; ++i) s += "\xE6\x97\xA5"; return s; }(), true},
      {[] { std::string s; for (int i = 0; i < 128; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), false},
  };
  // Near misses show the limits: COM1 is refused, but COM0 has a digit outside 1 to 9 and COM10
  // has a stem of five characters, so both pass.
  for (const Case& c : cases) EXPECT_EQ(windowsCanHoldName(c.name), c.holds) << "[" << c.name << "]";
}

TEST(WindowsNames, CaseOnlyTwins) {
  // In the Polish row, the bytes C5 BA decode to 0x17A. That lies in the stretch where even code
  // points are lower case, so it folds to 0x179, the same as C5 B9. The invalid bytes FF and FE
  // become 0xDCFF and 0xDCFE, which have no case and stay different.
  struct Case {
    const char* a;
    const char* b;
    bool twins;
  } cases[] = {
      {"Report.txt", "report.TXT", true},
      {"report.txt", "report.txt", false},  // the same name is no twin
      {"report.txt", "report.txt ", false},
      {"\xC3\x84pfel", "\xC3\xA4pfel", true},              // Äpfel, äpfel
      {"\xCE\xA3\xCE\xB1", "\xCF\x83\xCE\x91", true},      // Σα, σΑ
      {"\xD0\x94\xD0\xB0", "\xD0\xB4\xD0\x90", true},      // Да, дА
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9", true},  // Łódź, łÓDŹ
      {"\xE6\x97\xA5", "\xE6\x97\xA5\xE6\x97\xA5", false},
      {"a\xFF", "A\xFF", true},  // invalid bytes compare as themselves
      {"a\xFF", "a\xFE", false},
  };
  for (const Case& c : cases) {
    // Both orders are checked, since the answer must not depend on which name comes first.
    EXPECT_EQ(sameNameIgnoringCase(c.a, c.b), c.twins) << c.a << " / " << c.b;
    EXPECT_EQ(sameNameIgnoringCase(c.b, c.a), c.twins) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace tarvo
