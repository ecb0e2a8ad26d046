#include "engine/given_up_retry.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(GivenUpRetry, DueAtStartThenAfterAPauseThatDoublesToAnHour) {
  GivenUpRetry retry;
  int64_t now = 1000;
  EXPECT_TRUE(retry.due(now));
  // [given-up transfers found at this try, the pause that follows]
  struct Step {
    bool found;
    int64_t pause;
  } steps[] = {{true, 60},  {true, 120},  {true, 240},  {true, 480}, {true, 960},
               {true, 1920}, {true, 3600}, {true, 3600}, {false, 60}, {true, 120}};
  for (const Step& s : steps) {
    retry.tried(now, s.found);
    EXPECT_FALSE(retry.due(now + s.pause - 1)) << s.pause;
    EXPECT_TRUE(retry.due(now + s.pause)) << s.pause;
    now += s.pause;
  }
}

}  // namespace
}  // namespace tarvo
