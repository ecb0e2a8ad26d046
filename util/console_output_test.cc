#include "util/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/fatal.h"
#include "util/test_dir.h"

namespace tarvo {
namespace {

// Node leaves a collected standard output as a non-blocking socket. Lines
// printed while nobody reads (far more than the socket holds) all arrive,
// whole and in order; printing waits for the reader only past the bound.
TEST(WaitingStream, KeepsEveryLineWhileANonBlockingReaderLags) {
  using std::chrono::milliseconds;
  struct Case {
    size_t maxQueued;
    bool printsBeforeAnyRead;
    milliseconds holdFor;
  } cases[] = {{64u << 20, true, milliseconds(0)},
               {4096, false, milliseconds(0)},
               {64u << 20, true, kConsoleBlockTime},
               {4096, false, kConsoleBlockTime}};
  const int lines = 100000;
  std::string expected;
  for (int i = 0; i < lines; ++i)
    expected += "-------------line:" + std::to_string(i) + "-------------\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxQueued) + " " + std::to_string(c.holdFor.count()) + " ms");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    FILE* stream = openWaitingStream(fds[0], _IOLBF, c.holdFor, c.maxQueued);
    ASSERT_NE(stream, nullptr);
    std::promise<void> printed;
    std::thread printer([&] {
      for (int i = 0; i < lines; ++i) fprintf(stream, "-------------line:%d-------------\n", i);
      printed.set_value();
      fclose(stream);
      close(fds[0]);
    });
    std::future<void> done = printed.get_future();
    if (c.printsBeforeAnyRead) {
      EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << "printing waited for the reader";
    } else {
      // The socket and the bound are full long before the reader starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[1], buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
    printer.join();
    close(fds[1]);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "lines lost or out of order";
  }
}

// The engine's console in a child whose standard output is a non-blocking
// pipe, as under Node: four threads print, then the child ends as the case
// says. Every line printed before the end arrives, whole and in its thread's
// order, and the exit code is the case's.
TEST(WaitingConsole, NoLineIsLostHoweverTheProcessEnds) {
  const int kThreads = 4;
  const int kLines = 20000;
  struct Case {
    const char* how;
    std::function<void()> end;
    int code;
  } cases[] = {
      {"exit", [] { exit(0); }, 0},
      {"fatal exit", [] { fatalExit(41, "fatal\n"); }, 41},
      {"fatal exit on another thread", [] { std::thread([] { fatalExit(42, "fatal\n"); }).join(); },
       42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ChildResult child = runChild([&c] {
      // Node leaves a collected standard output non-blocking.
      fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
      useWaitingConsole();
      std::vector<std::thread> printers;
      for (int t = 0; t < kThreads; ++t)
        printers.emplace_back([t] {
          for (int i = 0; i < kLines; ++i) printf("t%d:%d\n", t, i);
        });
      for (std::thread& p : printers) p.join();
      c.end();
    });
    EXPECT_EQ(child.code, c.code);
    std::map<int, int> next;  // thread -> the next line expected of it
    std::istringstream lines(child.output);
    std::string line;
    int fatalLines = 0;
    while (std::getline(lines, line)) {
      int t = -1, i = -1;
      if (line == "fatal") {
        fatalLines++;
      } else if (sscanf(line.c_str(), "t%d:%d", &t, &i) == 2 && i == next[t]) {
        next[t]++;
      } else {
        ADD_FAILURE() << "line out of place: " << line;
        break;
      }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
    EXPECT_EQ(fatalLines, c.code == 0 ? 0 : 1);
  }
}

// The fatal path's line is the last one out, though another thread goes on
// printing until the process is gone: readers take the last line as the
// reason the process ended.
TEST(WaitingConsole, TheFatalLineStaysTheLastOne) {
  for (int round = 0; round < 20; ++round) {
    ChildResult child = runChild([] {
      fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
      useWaitingConsole();
      std::atomic<int> printed{0};
      std::thread([&printed] {
        for (;;) {
          printf("still printing\n");
          printed++;
        }
      }).detach();
      while (printed < 1000) std::this_thread::yield();
      fatalExit(43, "fatal\n");
    });
    ASSERT_EQ(child.code, 43);
    ASSERT_GE(child.output.size(), 6u);
    ASSERT_EQ(child.output.substr(child.output.size() - 6), "fatal\n")
        << "round " << round;
  }
}

// A line printed before a pause comes out during the pause: the parent sees
// it while the child, still running, waits for the parent's word.
TEST(WaitingConsole, ALineComesOutWhileTheProcessGoesOnRunning) {
  int word[2];
  ASSERT_EQ(pipe(word), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(word[1]);
    close(out[0]);
    dup2(out[1], 1);
    useWaitingConsole();
    printf("before the pause\n");
    char go;
    if (read(word[0], &go, 1) != 1) _exit(93);
    printf("after\n");
    exit(0);
  }
  close(word[0]);
  close(out[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while (got.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(got, "before the pause\n");
  ASSERT_EQ(write(word[1], "g", 1), 1);
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, "before the pause\nafter\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(word[1]);
  close(out[0]);
}

// The host writes to the same descriptor (Node's own lines): what the engine
// printed before flushConsole stands before what the host writes after it.
TEST(WaitingConsole, FlushPutsTheEngineLinesBeforeTheHostsNextOnes) {
  ChildResult child = runChild([] {
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    useWaitingConsole();
    printf("engine\n");
    flushConsole();
    if (write(1, "host\n", 5) != 5) _exit(94);
    exit(0);
  });
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child.output, "engine\nhost\n");
}

}  // namespace
}  // namespace tarvo
