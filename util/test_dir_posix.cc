#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/test_dir.h"

namespace tarvo {

std::string makeTempFolder() {
  char pattern[] = "/tmp/tarvo-test-XXXXXX";
  return mkdtemp(pattern);
}

bool makeLink(const std::string& target, const std::string& path) {
  return symlink(target.c_str(), path.c_str()) == 0;
}

bool ignoresReadOnly() { return geteuid() == 0; }

ChildResult runChild(const std::function<void()>& body) {
  fflush(stdout);
  int out[2];
  if (pipe(out) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    body();
    fflush(stdout);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace tarvo
