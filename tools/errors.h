// The renderer's two kinds of failure. An InputError is the user's to fix (a
// file, a name, a value, a path, the machine library): it carries one line
// that names the problem and ends the program with status 2. Anything else
// that escapes is a fault of the renderer itself, status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace sondrel::render {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitInternalFault = 1;
inline constexpr int kExitBadInput = 2;

struct InputError : std::runtime_error {
  explicit InputError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace sondrel::render
