#include "util/fatal.h"
#include "util/test_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo {
namespace {

TEST(FatalExit, PrintsFlushesAndExitsWithTheCode) {
  auto [code, text] = runChild([] {
    // Fully buffered: only an explicit flush gets the text out before _exit.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    printf("before\n");
    fatalExit(41, "fatal %d\n", 7);
  });
  EXPECT_EQ(code, 41);
  EXPECT_EQ(text, "before\nfatal 7\n");
}

TEST(FatalExit, WorksFromAnotherThreadWhileMainIsBusy) {
  auto [code, text] = runChild([] {
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::thread worker([] { fatalExit(2000, "from worker\n"); });
    worker.join();
  });
  EXPECT_EQ(code, 2000 & 0xff);
  EXPECT_EQ(text, "from worker\n");
}

}  // namespace
}  // namespace tarvo
