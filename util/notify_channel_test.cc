#include "util/notify_channel.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "util/http_request_test_server.h"

namespace tarvo {
namespace {

using testing_support::ScopedDataDir;
using testing_support::TestHttpServer;

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) n++;
  return n;
}

TEST(NotifyChannelTest, HostUrlHoldsThePort) {
  EXPECT_EQ("http://127.0.0.1:4000/", hostNotifyUrl(4000));
  EXPECT_EQ("http://127.0.0.1:-1/", hostNotifyUrl(-1));
}

TEST(NotifyChannelTest, AlertsAndErrorReportsReachTheHostInQueueOrder) {
  ScopedDataDir dataDir;
  TestHttpServer server(200, "done");
  ::testing::internal::CaptureStdout();
  {
    NotifyChannel channel(server.baseUrl());
    channel.alert("a b&c", "delete", 7);
    channel.reportError(ErrorKind::kCantRename);
    channel.alert("同步", "syncUpReady", -1);
    for (int kind = 0; kind <= 4; kind++) channel.reportError(static_cast<ErrorKind>(kind));
  }  // drains the queue
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::string>{
                "/alert?text=a%20b%26c&action=delete&taskId=7",
                "/handleError?err=CANT_RENAME",
                "/alert?text=%E5%90%8C%E6%AD%A5&action=syncUpReady&taskId=-1",
                "/handleError?err=CANT_CREATE_FOLDER",
                "/handleError?err=CANT_UPLOAD",
                "/handleError?err=CANT_DELETE",
                "/handleError?err=CANT_RENAME",
                "/handleError?err=CANT_NEWVERSION",
            }),
            server.targets());
  for (int kind : {0, 1, 2, 4}) EXPECT_EQ(1u, count(out, "errNo:" + std::to_string(kind) + "\n"));
  EXPECT_NE(std::string::npos,
            out.find("THROW-ERROR: " + server.baseUrl() + "handleError?err=CANT_RENAME\n"));
  EXPECT_EQ(8u, count(out, "strResp:done\n"));
  EXPECT_EQ(2u, count(out, "errNo:3\n"));
}

TEST(NotifyChannelTest, UnansweredRequestsEndByTimeOutOneAfterTheOther) {
  ScopedDataDir dataDir;
  TestHttpServer server(0);  // reads, never answers
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    NotifyChannel channel(server.baseUrl());
    channel.alert("first", "stop", 1);
    channel.reportError(ErrorKind::kCantUpload);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // The second request is only made once the first has been given up.
  ASSERT_TRUE(server.waitForEvents(4));
  EXPECT_EQ((std::vector<std::string>{
                "request /alert?text=first&action=stop&taskId=1",
                "closed /alert?text=first&action=stop&taskId=1",
                "request /handleError?err=CANT_UPLOAD",
                "closed /handleError?err=CANT_UPLOAD",
            }),
            server.events());
  const std::string timeout = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + "\n";
  EXPECT_NE(std::string::npos,
            err.find("HttpRequest::internalNotify1:curl_easy_perform() failed: " + timeout));
  EXPECT_NE(std::string::npos,
            err.find("HttpRequest::throwError:curl_easy_perform() failed: " + timeout));
  EXPECT_EQ(2u, count(out, "strResp:\n"));
}

TEST(NotifyChannelTest, RefusedRequestIsDroppedAndTheNextOneRuns) {
  ScopedDataDir dataDir;
  ::testing::internal::CaptureStderr();
  {
    NotifyChannel channel(testing_support::refusedBaseUrl());
    channel.alert("lost", "stop", 1);
    channel.alert("lost too", "stop", 2);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(2u, count(err, "HttpRequest::internalNotify1:curl_easy_perform() failed: "));
}

TEST(NotifyChannelTest, BaseUrlIsKeptTo79Characters) {
  NotifyChannel channel("http://127.0.0.1:4000/" + std::string(100, 'p'));
  EXPECT_EQ(79u, std::string(channel.baseUrl()).size());
}

TEST(NotifyChannelTest, ProcessWideChannelIsMadeOnce) {
  NotifyChannel* first = NotifyChannel::create("http://127.0.0.1:4000/");
  EXPECT_EQ(first, NotifyChannel::instance());
  EXPECT_EQ(first, NotifyChannel::create("http://127.0.0.1:5000/"));
  EXPECT_STREQ("http://127.0.0.1:4000/", NotifyChannel::instance()->baseUrl());
}

}  // namespace
}  // namespace tarvo
