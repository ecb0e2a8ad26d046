#include <windows.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {

std::string makeTempFolder() {
  static std::atomic<unsigned> counter{0};
  // A child of runChild makes its folders in one its parent removes.
  std::string base;
  if (const char* childTemp = getenv("TARVO_CHILD_TEMP")) {
    base = childTemp;
  } else {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    base = wideToUtf8(std::string(reinterpret_cast<const char*>(temp), n * sizeof(wchar_t)));
  }
  for (;;) {
    std::string path = joinPath(base, "tarvo-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                          std::to_string(GetTickCount64()) + "-" +
                                          std::to_string(counter++));
    if (createFolder(path) == 0) return path;
    if (errno != EEXIST) return path;
  }
}

bool makeLink(const std::string& target, const std::string& path) {
  PathStatus st;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (statPath(target, &st) == 0 && isFolder(st)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  auto nativeOf = [](const std::string& utf8) {
    std::string packed = utf8ToWide(toLongPath(utf8));
    return std::wstring(reinterpret_cast<const wchar_t*>(packed.data()), packed.size() / sizeof(wchar_t));
  };
  return CreateSymbolicLinkW(nativeOf(path).c_str(), nativeOf(target).c_str(), flags) != 0;
}

// Windows refuses to write a read-only file to everyone; Wine run by root
// does not, as its files are root's Unix files. Tried once.
bool ignoresReadOnly() {
  static const bool ignores = [] {
    TestDir dir;
    std::string file = dir / "probe";
    if (!writeTextFile(file, "x") || !setReadOnly(file, true)) return false;
    FILE* f = openFile(file, "ab");
    if (f) fclose(f);
    setReadOnly(file, false);
    return f != nullptr;
  }();
  return ignores;
}

// Windows has no fork. The child is this test program started again for the
// current test alone, with TARVO_CHILD_CALL naming which runChild call of the
// test is its body: the calls before it return at once, that one runs the
// body with standard output on the pipe named by TARVO_CHILD_OUT, and exits.
// The test's earlier steps run again in the child, so a body sees the state
// they make, as a forked child does.
ChildResult runChild(const std::function<void()>& body) {
  static std::string currentTest;
  static int calls = 0;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  if (name != currentTest) {
    currentTest = name;
    calls = 0;
  }
  int call = calls++;

  if (const char* target = getenv("TARVO_CHILD_CALL")) {
    if (atoi(target) != call) return {-1, ""};
    fflush(stdout);
    HANDLE out = reinterpret_cast<HANDLE>(_strtoui64(getenv("TARVO_CHILD_OUT"), nullptr, 10));
    _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY), 1);
    body();
    fflush(stdout);
    _exit(0);
  }

  fflush(stdout);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {-1, "pipe failed"};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  wchar_t exe[32768];
  GetModuleFileNameW(nullptr, exe, 32768);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                         std::wstring(name.begin(), name.end());
  // The child runs the test's steps again, temporary folders included; it
  // ends without removing them, so they go in one removed here.
  std::string childTemp = makeTempFolder();
  SetEnvironmentVariableA("TARVO_CHILD_TEMP", childTemp.c_str());
  SetEnvironmentVariableW(L"TARVO_CHILD_CALL", std::to_wstring(call).c_str());
  SetEnvironmentVariableW(L"TARVO_CHILD_OUT",
                          std::to_wstring(reinterpret_cast<uintptr_t>(writeEnd)).c_str());
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul;
  start.hStdOutput = nul;  // the test's own lines; the body's go to the pipe
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &start, &child);
  SetEnvironmentVariableW(L"TARVO_CHILD_CALL", nullptr);
  SetEnvironmentVariableW(L"TARVO_CHILD_OUT", nullptr);
  SetEnvironmentVariableW(L"TARVO_CHILD_TEMP", nullptr);
  CloseHandle(writeEnd);
  CloseHandle(nul);
  if (!started) {
    removeTree(childTemp);
    CloseHandle(readEnd);
    return {-1, "the child did not start"};
  }
  std::string text;
  char buffer[4096];
  DWORD n;
  while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  CloseHandle(readEnd);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  removeTree(childTemp);
  // The low eight bits, as a POSIX parent sees an exit status.
  return {static_cast<int>(code & 0xff), text};
}

}  // namespace tarvo
