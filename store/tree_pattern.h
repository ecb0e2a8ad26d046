// LIKE patterns for a path's subtree. "_" and "%" in the path are escaped
// with "|", so that a_b%c matches only itself and what lies below it.
#pragma once

#include <string>

#include "util/fs.h"

namespace tarvo {

// Everything below path: path + "/" + anything.
inline std::string belowPattern(const std::string& path) { return escapeLike(path) + "/%"; }
// Everything two or more levels below path.
inline std::string grandchildPattern(const std::string& path) { return belowPattern(path) + "/%"; }

// Conditions on the column path, with the parameters named as given.
// ":path" is the path itself, ":below" belowPattern, ":deeper" grandchildPattern.
constexpr const char* kInTree = "(path=:path or path like :below escape '|')";
constexpr const char* kBelow = "path like :below escape '|'";
constexpr const char* kDirectChild =
    "path like :below escape '|' and path not like :deeper escape '|'";

}  // namespace tarvo
