/*
 * Reads the switch for full sweeps from the environment: unset, empty or "0" means off.
 */
#include <cstdlib>
#include <cstring>

#include "tests/elementary/ulp_error.h"

namespace sondrel::testing {

bool FullSweeps() {
  const char* text = std::getenv("SONDREL_ELEMENTARY_FULL");
  return text != nullptr && std::strcmp(text, "0") != 0 && *text != '\0';
}

}  // namespace sondrel::testing
