#include "util/name_rules.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(NameRules, RuledOutByExtensionAndOwnerFiles) {
  const std::vector<std::string> excluded = {"tmp"};
  struct Case {
    const char* name;
    bool ruledOut;
  } cases[] = {
      {"~$report.docx", true}, {"report.tmp", true}, {"report.tmp.txt", false},
      {"tmp", false},          {"~$", true},         {"~", false},
      {"a.tmp.tmp", false},  // the first ".tmp" is not at the end
  };
  for (const Case& c : cases) EXPECT_EQ(isRuledOut(c.name, excluded), c.ruledOut) << c.name;
}

TEST(NameRules, PrintsTheLineForAnExtensionMatch) {
  const std::vector<std::string> excluded = {"tmp"};
  testing::internal::CaptureStdout();
  isRuledOut("x.tmp", excluded);
  isRuledOut("~$x", excluded);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "this is a filed ruled out, we ignore it here...\n");
}

TEST(NameRules, LockableTypes) {
  struct Case {
    const char* name;
    bool lockable;
  } cases[] = {{"model.rvt", false}, {"model.RVT", true}, {"notes.txt", true},
               {"a.slog", false},    {"a.rvt.rvt", true}, {"rvt", true}};
  for (const Case& c : cases) EXPECT_EQ(isLockableType(c.name), c.lockable) << c.name;
}

}  // namespace
}  // namespace tarvo
