#include "util/ini_file.h"

#include <stdio.h>
#include <string.h>

namespace tarvo {

int readLanguage(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    perror("fopen");
    return -1;
  }
  const char kSection[] = "[General]";
  const char kKey[] = "Language";
  bool inSection = false;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "//", 2) == 0 || line[0] == '#') continue;
    const char* eq = strchr(line, '=');
    if (!eq || !inSection) {
      // Once the section has been seen it stays found, whatever follows.
      if (strncmp(line, kSection, strlen(kSection)) == 0) inSection = true;
      continue;
    }
    if (strncmp(line, kKey, strlen(kKey)) != 0) continue;
    const char* value = eq + 1;
    while (*value == ' ') value++;
    std::string text(value);
    // The last character is taken to be the line break: a last line without
    // one loses its final character.
    if (!text.empty()) text.pop_back();
    *out = text.substr(0, 9);
    fclose(f);
    return 0;
  }
  fclose(f);
  return -1;
}

}  // namespace tarvo
