// Names the engine makes from a user's name (a download's temporary file, a
// conflict copy) kept within what the file system takes as one path
// component. A name that fits is left exactly as it is.
#pragma once

#include <stddef.h>

#include <string>

namespace tarvo {

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string cutAtCharacter(const std::string& text, size_t bytes);

// name + suffix when the file system takes it. Else name is cut and marked
// with a digest of the whole of it ("~" and 8 hex digits), so that two long
// names that begin alike still make two names.
std::string fittedName(const std::string& name, const std::string& suffix);

}  // namespace tarvo
