// The quad kernels of elementary_cost, by their place in its list.
#pragma once

#include <cstddef>

namespace sondrel_bench {

double RunQuadCase(int which, const double* in, std::size_t n);

}  // namespace sondrel_bench
