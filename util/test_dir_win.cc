#include <windows.h>

#include <atomic>
#include <string>

#include "util/fs.h"
#include "util/test_dir.h"

namespace tarvo {

std::string makeTempFolder() {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::string base = wideToUtf8(std::string(reinterpret_cast<const char*>(temp), n * sizeof(wchar_t)));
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
  std::string link = utf8ToWide(toLongPath(path)), to = utf8ToWide(toLongPath(target));
  return CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(link.c_str()),
                             reinterpret_cast<const wchar_t*>(to.c_str()), flags) != 0;
}

bool ignoresReadOnly() { return false; }

// Windows has no fork: a child would have to be this test binary started
// again for the one case, which this helper does not do yet.
ChildResult runChild(const std::function<void()>&) { return {-1, "no forked child on Windows"}; }

}  // namespace tarvo
