#include "util/http_request.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "util/http_request_test_server.h"

namespace tarvo {
namespace {

using testing_support::RecordedRequest;
using testing_support::ScopedDataDir;
using testing_support::TestHttpServer;

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  void TearDown() override { curl_global_cleanup(); }
};
::testing::Environment* const curlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Percent-encoding as the host expects it, written independently of libcurl.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using Call = std::function<int(HttpRequest&, const std::string& baseUrl, std::string* response)>;

struct QueryCase {
  const char* name;
  Call call;
  std::string target;
};

TEST(HttpRequestTest, QueryFormsReachTheHostAsWritten) {
  ScopedDataDir dataDir;
  const QueryCase cases[] = {
      {"status", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.internalNotify(u, 3, "Synchronized", false, 0, out);
       }, "/setSyncStatus?task=3&text=Synchronized&syncing=false&failed=0"},
      {"status syncing", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.internalNotify(u, -2, "a b", true, 17, out);
       }, "/setSyncStatus?task=-2&text=a%20b&syncing=true&failed=17"},
      {"alert", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.internalNotify1(u, "a b&c", "delete", 7, out);
       }, "/alert?text=a%20b%26c&action=delete&taskId=7"},
      {"chinese alert", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.internalNotify1(u, "已同步 5001--计划", "syncUpReady", -1, out);
       }, "/alert?text=%E5%B7%B2%E5%90%8C%E6%AD%A5%205001--%E8%AE%A1%E5%88%92"
          "&action=syncUpReady&taskId=-1"},
      {"error", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.throwError(u, "CANT_RENAME", out);
       }, "/handleError?err=CANT_RENAME"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(200, "body");
    std::string response = "kept:";
    {
      HttpRequest request;
      EXPECT_EQ(0, c.call(request, server.baseUrl(), &response));
    }
    EXPECT_EQ(std::vector<std::string>{c.target}, server.targets());
    EXPECT_EQ("kept:body", response);
  }
}

TEST(HttpRequestTest, EveryByteButTheUnreservedOnesIsEscaped) {
  ScopedDataDir dataDir;
  std::string text;
  for (int c = 1; c < 256; c++) text += static_cast<char>(c);
  TestHttpServer server;
  std::string response;
  HttpRequest request;
  ASSERT_EQ(0, request.internalNotify1(server.baseUrl(), text, "stop", 1, &response));
  EXPECT_EQ("/alert?text=" + percentEncoded(text) + "&action=stop&taskId=1",
            server.targets().at(0));
}

TEST(HttpRequestTest, QueryTextIsCutAt1023Characters) {
  ScopedDataDir dataDir;
  TestHttpServer server;
  std::string response;
  HttpRequest request;
  ASSERT_EQ(0, request.internalNotify1(server.baseUrl(), std::string(1100, 'x'), "exit", 9,
                                       &response));
  std::string query = "alert?text=" + std::string(1100, 'x') + "&action=exit&taskId=9";
  EXPECT_EQ("/" + query.substr(0, 1023), server.targets().at(0));
}

TEST(HttpRequestTest, LinesAroundEachRequest) {
  ScopedDataDir dataDir;
  TestHttpServer server;
  std::string response;
  char created[64], destroyed[64];
  ::testing::internal::CaptureStdout();
  {
    HttpRequest request;
    snprintf(created, sizeof created, "%p-------HttpRequest::HttpRequest\n",
             static_cast<void*>(&request));
    snprintf(destroyed, sizeof destroyed, "%p-------HttpRequest::~HttpRequest\n",
             static_cast<void*>(&request));
    request.throwError(server.baseUrl(), "CANT_UPLOAD", &response);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(created) + "THROW-ERROR: " + server.baseUrl() +
                "handleError?err=CANT_UPLOAD\n" + destroyed,
            out);
}

struct FailureCase {
  const char* name;
  Call call;
  bool onStderr;
  std::string line;
};

TEST(HttpRequestTest, UnreachableHostGivesTheFailureLineAndLibcurlsCode) {
  ScopedDataDir dataDir;
  const std::string baseUrl = testing_support::refusedBaseUrl();
  const FailureCase cases[] = {
      {"status", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.internalNotify(u, 1, "x", true, 0, out);
       }, false, "HttpRequest::internalNotify:curl_easy_perform() failed: "},
      {"alert", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.internalNotify1(u, "x", "stop", 1, out);
       }, true, "HttpRequest::internalNotify1:curl_easy_perform() failed: "},
      {"error", [](HttpRequest& r, const std::string& u, std::string* out) {
         return r.throwError(u, "CANT_DELETE", out);
       }, true, "HttpRequest::throwError:curl_easy_perform() failed: "},
  };
  const std::string expected =
      std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + "\n";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code;
    {
      HttpRequest request;
      code = c.call(request, baseUrl, &response);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(CURLE_COULDNT_CONNECT, code);
    EXPECT_NE(std::string::npos, (c.onStderr ? err : out).find(c.line + expected));
    EXPECT_EQ(std::string::npos, (c.onStderr ? out : err).find("failed"));
  }
}

TEST(HttpRequestTest, Status400IsLoggedAndCountsAsDelivered) {
  ScopedDataDir dataDir;
  for (int status : {400, 404, 500}) {
    SCOPED_TRACE(status);
    TestHttpServer server(status, "nope");
    std::string response;
    ::testing::internal::CaptureStdout();
    int code;
    {
      HttpRequest request;
      code = request.internalNotify(server.baseUrl(), 1, "x", false, 0, &response);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, code);
    EXPECT_EQ("nope", response);
    EXPECT_EQ(status == 400, out.find("\nResponse <400> thrown.\n") != std::string::npos) << out;
    EXPECT_EQ(std::string::npos, out.find("failed"));
  }
}

TEST(HttpRequestTest, CookiesAreReadFromTheDataFolderAndNeverWritten) {
  ScopedDataDir dataDir;
  TestHttpServer server(200, "ok", "Set-Cookie: fresh=1; Path=/\r\n");
  const std::string cookies = joinPath(dataDir.path(), "cookies.txt");
  const std::string content = server.host() + "\tFALSE\t/\tFALSE\t0\tsid\tabc123\n";
  ASSERT_TRUE(writeTextFile(cookies, content));
  for (int i = 0; i < 2; i++) {
    std::string response;
    HttpRequest request;
    ASSERT_EQ(0, request.internalNotify1(server.baseUrl(), "x", "stop", 1, &response));
  }
  ASSERT_EQ(2u, server.requests().size());
  // Each request starts from the file alone: the answer's cookie is not kept.
  for (const RecordedRequest& r : server.requests()) EXPECT_EQ("sid=abc123", r.headers.at("cookie"));
  EXPECT_EQ(content, readFile(cookies));
}

TEST(HttpRequestTest, MissingCookieFileIsNoObstacle) {
  ScopedDataDir dataDir;
  TestHttpServer server;
  std::string response;
  HttpRequest request;
  EXPECT_EQ(0, request.throwError(server.baseUrl(), "CANT_UPLOAD", &response));
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(0u, server.requests()[0].headers.count("cookie"));
  EXPECT_FALSE(std::ifstream(joinPath(dataDir.path(), "cookies.txt")).good());
}

CURL* noHandle() { return nullptr; }

TEST(HttpRequestDeathTest, NoHandleEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string response;
  EXPECT_EXIT(HttpRequest(noHandle).internalNotify("http://127.0.0.1:1/", 1, "x", true, 0,
                                                   &response),
              ::testing::ExitedWithCode(13), "");
  EXPECT_EXIT(HttpRequest(noHandle).internalNotify1("http://127.0.0.1:1/", "x", "stop", 1,
                                                    &response),
              ::testing::ExitedWithCode(14), "");
  EXPECT_EXIT(HttpRequest(noHandle).throwError("http://127.0.0.1:1/", "CANT_UPLOAD", &response),
              ::testing::ExitedWithCode(16), "");
}

}  // namespace
}  // namespace tarvo
