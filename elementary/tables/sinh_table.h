// Written by elementary/tables/generate_tables.py; do not edit by hand.
#pragma once

namespace sondrel::tables {

// (sinh(x) - x)/x^3 as a quintic in x^2 on x^2 in [0, 1/4], Remez minimax, error 2^-56.6
inline constexpr double kSinhQ0 = 0x1.5555555555555p-3 /* 0.16666666666666666 */;
inline constexpr double kSinhQ1 = 0x1.1111111111120p-7 /* 0.0083333333333333592 */;
inline constexpr double kSinhQ2 = 0x1.a01a01a00ef05p-13 /* 0.00019841269841146966 */;
inline constexpr double kSinhQ3 = 0x1.71de3a84a2c8ap-19 /* 2.7557319433650357e-06 */;
inline constexpr double kSinhQ4 = 0x1.ae63a07381e5cp-26 /* 2.5051946695953855e-08 */;
inline constexpr double kSinhQ5 = 0x1.6267d27007715p-33 /* 1.6116498717254045e-10 */;

}  // namespace sondrel::tables
