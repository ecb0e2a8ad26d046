#include "util/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace tarvo {
namespace {

// Node leaves a collected standard output as a non-blocking socket. Lines
// printed while nobody reads (far more than the socket holds) all arrive,
// whole and in order; printing waits for the reader only past the bound.
TEST(WaitingStream, KeepsEveryLineWhileANonBlockingReaderLags) {
  struct Case {
    size_t maxQueued;
    bool printsBeforeAnyRead;
  } cases[] = {{64u << 20, true}, {4096, false}};
  const int lines = 100000;
  std::string expected;
  for (int i = 0; i < lines; ++i) expected += "-------------line:" + std::to_string(i) + "-------------\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxQueued);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    FILE* stream = openWaitingStream(fds[0], _IOLBF, c.maxQueued);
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
    while ((n = read(fds[1], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    printer.join();
    close(fds[1]);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "lines lost or out of order";
  }
}

}  // namespace
}  // namespace tarvo
