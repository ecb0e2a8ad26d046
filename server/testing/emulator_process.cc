/*
 * Runs the Node emulator as a child process for tests and talks to it over HTTP. start launches it
 * on a random loopback address and reads one line of JSON from its standard output. That object is
 * kept in _ready, and info, caPem and control take the addresses, ids, token and certificate path
 * from it, so start must succeed before they are useful. The destructor stops the child and
 * releases the object.
 */
#include "server/testing/emulator_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <jansson.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace tarvo {
namespace testing {

namespace {

constexpr int kReadyTimeoutMs = 30000;
// Exit status with which the emulator reports a taken address; start tries another address only
// for this one.
constexpr int kAddressInUse = 3;

std::string randomLoopbackHost() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> octet(1, 254);
  return "127." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) + "." +
         std::to_string(octet(random));
}

// libcurl takes any return value other than the number of bytes offered as an error, so the full
// size is returned.
size_t appendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

EmulatorProcess::~EmulatorProcess() {
  stop();
  json_decref(_ready);
}

bool EmulatorProcess::start(const std::vector<std::string>& args) {
  std::string cli = std::string(TARVO_SOURCE_DIR) + "/emulator/cli.js";
  for (int attempt = 0; attempt < 5; attempt++) {
    _host = randomLoopbackHost();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return _error = "pipe failed", false;
    std::vector<std::string> argv = {"node", cli, "--data", _dataDir.path(), "--host", _host};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
      // The child's standard output becomes the pipe, through which the parent reads the ready
      // line.
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
      cargv.push_back(nullptr);
      execvp("node", cargv.data());
      // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
      // from the parent.
      _exit(127);
    }
    // The parent must drop its own write end. Otherwise read would not report the end of the
    // stream when the child dies, and a failed start would last the full 30 seconds.
    close(pipeFds[1]);
    if (pid < 0) {
      close(pipeFds[0]);
      return _error = "fork failed", false;
    }
    _pid = pid;
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (line.find('\n') == std::string::npos) {
      // The time left is worked out anew for each read, so output arriving in pieces can't extend
      // the 30-second limit.
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      struct pollfd pfd = {pipeFds[0], POLLIN, 0};
      if (poll(&pfd, 1, left) <= 0) break;
      char buffer[4096];
      ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      line.append(buffer, n);
    }
    close(pipeFds[0]);
    json_error_t error;
    // One read may bring more than the first line, so text after the first JSON value is ignored.
    _ready = json_loads(line.c_str(), JSON_DISABLE_EOF_CHECK, &error);
    if (_ready && json_is_object(_ready)) return true;
    json_decref(_ready);
    _ready = nullptr;
    // Also reaps a child that has already exited, whose own exit status is still returned. Status
    // 3 leads to a new address, up to five attempts in all; other outcomes end the start with an
    // error.
    int status = stop();
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == kAddressInUse)) {
      _error = "emulator did not start: " + line;
      return false;
    }
  }
  _error = "no free loopback address";
  return false;
}

double EmulatorProcess::cpuSeconds() const {
  if (_pid <= 0) return 0;
  std::string path = "/proc/" + std::to_string(_pid) + "/stat";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char text[1024];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  // Fields 14 and 15 (user, system), counted after the command's ")".
  const char* p = strrchr(text, ')');
  unsigned long long user = 0, system = 0;
  // p + 2 skips the bracket and the space, landing on field 3. Eleven fields, 3 to 13, are read
  // without being stored, so only the two times count towards the result of 2.
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                   &system) != 2)
    return 0;
  // Converts clock ticks to seconds: 250 ticks at 100 per second give 2.5.
  return static_cast<double>(user + system) / sysconf(_SC_CLK_TCK);
}

// Blocks until the child has exited and returns the raw wait status, to be read with WIFEXITED and
// its relatives. Setting _pid to -1 makes a second call do nothing and return 0.
int EmulatorProcess::stop() {
  if (_pid <= 0) return 0;
  kill(_pid, SIGTERM);
  int status = 0;
  waitpid(_pid, &status, 0);
  _pid = -1;
  return status;
}

// Accepts strings and integers alike, so callers needn't know how a value was sent. A missing key
// gives an empty string.
std::string EmulatorProcess::info(const char* key) const {
  json_t* value = json_object_get(_ready, key);
  if (json_is_string(value)) return json_string_value(value);
  if (json_is_integer(value)) return std::to_string(json_integer_value(value));
  return "";
}

// Falls back to parsing the text, so "42" and 42 both give 42; a missing key gives 0.
long long EmulatorProcess::infoInt(const char* key) const {
  json_t* value = json_object_get(_ready, key);
  if (json_is_integer(value)) return json_integer_value(value);
  return atoll(info(key).c_str());
}

std::string EmulatorProcess::caPem() const {
  std::string text;
  FILE* file = fopen(info("caFile").c_str(), "rb");
  if (!file) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  fclose(file);
  return text;
}

// The caller owns the returned value. Null stands for a transport error, a status of 300 or more,
// or an answer that isn't JSON, such as an empty one.
json_t* EmulatorProcess::control(const char* method, const std::string& path,
                                 const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  std::string url = info("controlUrl") + path;
  std::string answer;
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + info("controlToken")).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Bypasses a proxy set in the environment, which couldn't reach this machine's loopback address.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status >= 300) {
    fprintf(stderr, "control %s %s failed: %d %ld %s\n", method, path.c_str(), rc, status,
            answer.c_str());
    return nullptr;
  }
  json_error_t error;
  return json_loads(answer.c_str(), JSON_DECODE_ANY, &error);
}

// Returns a new array that the caller must release; it is empty when the request failed. Entries
// are filtered by kind here as well as in the query.
json_t* EmulatorProcess::logEntries(const char* kind) {
  json_t* answer = control("GET", std::string("/log?kind=") + kind);
  json_t* all = json_object_get(answer, "entries");
  json_t* result = json_array();
  size_t i;
  json_t* entry;
  json_array_foreach(all, i, entry) {
    json_t* k = json_object_get(entry, "kind");
    // json_array_append takes its own reference, so the kept entries survive the release of the
    // answer below.
    if (json_is_string(k) && strcmp(json_string_value(k), kind) == 0) json_array_append(result, entry);
  }
  json_decref(answer);
  return result;
}

}  // namespace testing
}  // namespace tarvo
