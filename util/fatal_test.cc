#include "util/fatal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace tarvo {
namespace {

// Runs body in a child process with stdout on a pipe; returns its exit code
// and what it printed.
std::pair<int, std::string> runChild(void (*body)()) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    // Fully buffered output: only an explicit flush gets it out before _exit.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    body();
    _exit(99);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(FatalExit, PrintsFlushesAndExitsWithTheCode) {
  auto [code, text] = runChild([] {
    printf("before\n");
    fatalExit(41, "fatal %d\n", 7);
  });
  EXPECT_EQ(code, 41);
  EXPECT_EQ(text, "before\nfatal 7\n");
}

TEST(FatalExit, WorksFromAnotherThreadWhileMainIsBusy) {
  auto [code, text] = runChild([] {
    std::thread worker([] { fatalExit(2000, "from worker\n"); });
    worker.join();
  });
  EXPECT_EQ(code, 2000 & 0xff);
  EXPECT_EQ(text, "from worker\n");
}

}  // namespace
}  // namespace tarvo
