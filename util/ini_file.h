// Reading the language choice from the host's ini file.
#pragma once

#include <string>

namespace tarvo {

// Reads the value of "Language" in section "General" of the ini file at
// `path` into *out (at most 9 characters). 0 when found, -1 otherwise.
int readLanguage(const std::string& path, std::string* out);

}  // namespace tarvo
