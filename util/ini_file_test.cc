#include "util/ini_file.h"

#include <gtest/gtest.h>

#include "util/test_dir.h"

namespace tarvo {
namespace {

TEST(ReadLanguage, LineRules) {
  struct Case {
    const char* content;
    int result;
    const char* value;
  } cases[] = {
      {"[General]\nLanguage = en\n", 0, "en"},
      {"[General]\nLanguage = en", 0, "e"},  // the last character is taken as the line break
      {"[General]\nLanguageX=zh\n", 0, "zh"},
      {"Language=en\n[General]\n", -1, ""},  // key before the section
      {"[General]\n[Other]\nLanguage=en\n", 0, "en"},  // the section stays found
      {"[General]\n# Language=xx\n//Language=yy\nLanguage=en\n", 0, "en"},
      {"[General]\nTheme=dark\n", -1, ""},
      {"[General]\nLanguage=abcdefghijklmn\n", 0, "abcdefghi"},  // bounded to 9
  };
  TestDir dir;
  for (const Case& c : cases) {
    ASSERT_TRUE(writeTextFile(dir / "SystemSetting.ini", c.content));
    std::string value;
    EXPECT_EQ(readLanguage(dir / "SystemSetting.ini", &value), c.result) << c.content;
    EXPECT_EQ(value, c.value) << c.content;
  }
}

TEST(ReadLanguage, MissingFilePrintsTheSystemErrorOnStderr) {
  TestDir dir;
  testing::internal::CaptureStderr();
  std::string value;
  EXPECT_EQ(readLanguage(dir / "missing.ini", &value), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fopen: No such file or directory\n");
}

}  // namespace
}  // namespace tarvo
