// Byte strings written as lists of numbers, for the codec tests.
#pragma once

#include <initializer_list>
#include <string>

namespace tarvo {
namespace pomelo {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace pomelo
}  // namespace tarvo
