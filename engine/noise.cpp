#include "engine/noise.h"

namespace sondrel {

// Constant-initialised, so it holds the seed before any code of the program
// runs and no machine can observe it unseeded.
constinit NoiseGenerator sharedNoise{kNoiseSeed};

}  // namespace sondrel
