#!/usr/bin/env python3
"""Writes the tables and polynomial coefficients of elementary/ (tables/*.h).

Everything is computed here at 200 decimal digits with mpmath (Debian:
python3-mpmath): pi and 2/pi, the table values, and each polynomial by a
Remez exchange on its interval, then rounded to double; the error printed
for each polynomial is that of the rounded coefficients, measured on a dense
grid. Run from the repository root, then lay the headers out with clang-format:
    python3 elementary/tables/generate_tables.py && clang-format -i elementary/tables/*.h
A folder given as the argument takes the headers instead of this one's, as
scripts/check-tables has them written to compare with what is checked in.
"""
import os
import struct
import sys

import mpmath as mp

mp.mp.dps = 200
TINY = mp.mpf(10) ** -40
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))


def to_double(v):
    return float(mp.mpf(v))  # mpmath rounds to nearest


def hexd(d):
    return float.hex(d)


def lit(d):
    """A C++ literal that denotes exactly the double d."""
    if d == 0.0:
        return "0.0"
    return "%s /* %.17g */" % (hexd(d), d)


def split_dd(v):
    hi = to_double(v)
    lo = to_double(v - mp.mpf(hi))
    return hi, lo


def round_to_bits(v, bits):
    """v rounded to nearest with at most `bits` significant bits."""
    v = mp.mpf(v)
    if v == 0:
        return 0.0
    e = int(mp.floor(mp.log(abs(v), 2)))
    scale = mp.mpf(2) ** (bits - 1 - e)
    return to_double(mp.nint(v * scale) / scale)


def truncate_to_multiple(v, quantum):
    return to_double(mp.nint(mp.mpf(v) / quantum) * quantum)


def remez(f, powers, a, b, weight=lambda x: 1, iterations=30, grid=4000):
    """Minimax coefficients of sum c_i x^powers[i] approximating f on [a, b],
    minimising max |weight(x)(f(x) - p(x))|. Returns the coefficients."""
    n = len(powers)
    # Chebyshev extrema as the first reference.
    ref = [(a + b) / 2 - (b - a) / 2 * mp.cos(mp.pi * k / n) for k in range(n + 1)]
    xs = [a + (b - a) * (1 - mp.cos(mp.pi * k / grid)) / 2 for k in range(grid + 1)]
    fx = [f(x) for x in xs]
    wx = [weight(x) for x in xs]
    coeffs = None
    for _ in range(iterations):
        rows = []
        rhs = []
        for k, x in enumerate(ref):
            rows.append([x**p for p in powers] + [(-1) ** k / weight(x)])
            rhs.append(f(x))
        sol = mp.lu_solve(mp.matrix(rows), mp.matrix(rhs))
        coeffs = [sol[i] for i in range(n)]
        err = [wx[i] * (fx[i] - sum(c * xs[i] ** p for c, p in zip(coeffs, powers))) for i in range(len(xs))]
        # New reference: the extremum of each run of one sign.
        runs = []
        start = 0
        for i in range(1, len(xs) + 1):
            if i == len(xs) or mp.sign(err[i]) != mp.sign(err[start]):
                best = max(range(start, i), key=lambda j: abs(err[j]))
                runs.append(best)
                start = i
        while len(runs) > n + 1:
            # Drop the smaller end, keeping alternation.
            if abs(err[runs[0]]) < abs(err[runs[-1]]):
                runs.pop(0)
            else:
                runs.pop()
        if len(runs) < n + 1:
            break
        ref = [xs[j] for j in runs]
    return coeffs


def measured_error(f, powers, coeffs, a, b, weight=lambda x: 1, grid=20000):
    worst = mp.mpf(0)
    for k in range(grid + 1):
        x = a + (b - a) * mp.mpf(k) / grid
        p = sum(mp.mpf(c) * x**q for c, q in zip(coeffs, powers))
        worst = max(worst, abs(weight(x) * (f(x) - p)))
    return worst


def poly(name, f, powers, a, b, weight=lambda x: 1):
    c = remez(f, powers, mp.mpf(a), mp.mpf(b), weight)
    cd = [to_double(v) for v in c]
    e = measured_error(f, powers, cd, mp.mpf(a), mp.mpf(b), weight)
    log2e = float(mp.log(e, 2)) if e > 0 else -999
    print("%s: %d coefficients on [%g, %g], error 2^%.1f" % (name, len(cd), float(a), float(b), log2e))
    return cd, log2e


def write(name, text):
    with open(os.path.join(OUT, name), "w") as fh:
        fh.write(text)


HEADER = "// Written by elementary/tables/generate_tables.py; do not edit by hand.\n"


def array(ctype, name, values, comment):
    body = ",\n".join("    " + lit(v) for v in values)
    return "// %s\ninline constexpr %s %s[%d] = {\n%s};\n" % (comment, ctype, name, len(values), body)


def coeff_block(prefix, coeffs, powers, comment):
    lines = ["// %s" % comment]
    for c, p in zip(coeffs, powers):
        lines.append("inline constexpr double %s%d = %s;" % (prefix, p, lit(c)))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- tanh
def tanh_tables():
    entries_hi, entries_lo, entries_s = [], [], []
    for e in range(-7, 5):
        for j in range(32):
            a = mp.mpf(2) ** e * (1 + mp.mpf(j) / 32)
            if a > 20:
                break
            if e == -7:
                entries_hi.append(0.0)
                entries_lo.append(0.0)
                entries_s.append(1.0)
                continue
            t = mp.tanh(a)
            hi, lo = split_dd(t)
            entries_hi.append(hi)
            entries_lo.append(lo)
            entries_s.append(to_double(1 - t * t))
    # tanh(r) = r + r^3 q(r^2); full accuracy below 2^-6, and good enough to
    # 1/32 where the table's largest offsets lie for a < 2.
    f = lambda s: (mp.tanh(mp.sqrt(s)) - mp.sqrt(s)) / (s * mp.sqrt(s)) if s > TINY else mp.mpf(-1) / 3 + 2 * s / 15
    q, err = poly("tanh q", f, [0, 1, 2, 3], 0, mp.mpf(1) / 1024)
    text = HEADER + "#pragma once\n\nnamespace sondrel::tables {\n\n"
    text += "// Offsets a = 2^e (1 + j/32), e from -7 to 4 and a <= 20, the entry index\n"
    text += "// being (bits(a) >> 47) - kTanhFirstKey. The 32 entries of binade -7 stand for\n"
    text += "// a = 0 (tanh 0, 1 - 0^2), the small arguments.\n"
    text += "inline constexpr int kTanhFirstKey = %d;\n" % ((1023 - 7) << 5)
    text += "inline constexpr int kTanhEntries = %d;\n\n" % len(entries_hi)
    flat = []
    for h, l, w in zip(entries_hi, entries_lo, entries_s):
        flat += [h, l, w, 0.0]
    text += array("double", "kTanhTable", flat,
                  "Four doubles an entry: tanh(a) rounded, the rest tanh(a) - high rounded, 1 - tanh(a)^2 rounded, 0") + "\n"
    text += coeff_block(
        "kTanhQ", q, [0, 1, 2, 3],
        "(tanh(r) - r)/r^3 as a cubic in r^2 on r^2 in [0, 2^-10], Remez minimax, error 2^%.1f" % err)
    text += "\n}  // namespace sondrel::tables\n"
    write("tanh_table.h", text)


# ---------------------------------------------------------------- sin, cos
def trig_tables():
    P = mp.pi / 32
    c_hi, c_lo, s_hi, s_lo = [], [], [], []
    for k in range(64):
        a = k * P
        c, s = mp.cos(a), mp.sin(a)
        if k in (16, 48):
            c = mp.mpf(0)
        if k in (0, 32):
            s = mp.mpf(0)
        h, l = split_dd(c)
        c_hi.append(h)
        c_lo.append(l)
        s1 = round_to_bits(s, 26)
        s_hi.append(s1)
        s_lo.append(to_double(s - s1))
    # Cody-Waite pieces of pi/32 for |k| < 2^13 (|x| < 512): 40 bits each.
    p1 = round_to_bits(P, 40)
    p2 = round_to_bits(P - p1, 40)
    p3 = to_double(P - p1 - p2)
    rmax = mp.pi / 64 * (1 + mp.mpf(2) ** -20)
    fs = lambda s: (mp.sin(mp.sqrt(s)) - mp.sqrt(s)) / (s * mp.sqrt(s)) if s > TINY else mp.mpf(-1) / 6 + s / 120
    fc = lambda s: (mp.cos(mp.sqrt(s)) - 1) / s if s > TINY else mp.mpf(-1) / 2 + s / 24
    ps, es = poly("sin ps", fs, [0, 1, 2], 0, rmax**2)
    pc, ec = poly("cos pc", fc, [0, 1, 2, 3], 0, rmax**2)
    # 2/pi in 32-bit words, most significant first, after 2 words of zeros so
    # that a window may start before the binary point.
    words = [0, 0]
    with mp.workdps(500):  # 1280 bits of 2/pi need more than 385 digits
        frac = 2 / mp.pi
        for _ in range(40):
            frac *= 2**32
            w = int(mp.floor(frac))
            words.append(w)
            frac -= w
    pi32_hi, pi32_lo = split_dd(P)
    text = HEADER + "#pragma once\n\n#include <cstdint>\n\nnamespace sondrel::tables {\n\n"
    flat = []
    for a, b, c, d in zip(c_hi, c_lo, s_hi, s_lo):
        flat += [a, b, c, d]
    text += array("double", "kTrigTable", flat,
                  "Four doubles for each k = 0..63: cos(k pi/32) rounded (exact 0 at k = 16, 48), "
                  "the rest cos - high rounded, sin(k pi/32) rounded to 26 bits (so that its product with "
                  "a 26-bit number is exact), the rest sin - high rounded") + "\n"
    text += "// pi/32 = kPiOver32Part1 + kPiOver32Part2 + kPiOver32Part3 to 2^-136: the first two of\n"
    text += "// 40 bits, so that k times them is exact for |k| < 2^13.\n"
    text += "inline constexpr double kPiOver32Part1 = %s;\n" % lit(p1)
    text += "inline constexpr double kPiOver32Part2 = %s;\n" % lit(p2)
    text += "inline constexpr double kPiOver32Part3 = %s;\n" % lit(p3)
    text += "// pi/32 as a double-double, for the reduction of large arguments.\n"
    text += "inline constexpr double kPiOver32High = %s;\n" % lit(pi32_hi)
    text += "inline constexpr double kPiOver32Low = %s;\n" % lit(pi32_lo)
    text += "inline constexpr double kThirtyTwoOverPi = %s;\n\n" % lit(to_double(32 / mp.pi))
    text += coeff_block(
        "kSinP", ps, [0, 1, 2],
        "(sin(r) - r)/r^3 as a quadratic in r^2, |r| <= pi/64 (1 + 2^-20), Remez minimax, error 2^%.1f" % es)
    text += coeff_block(
        "kCosP", pc, [0, 1, 2, 3],
        "(cos(r) - 1)/r^2 as a cubic in r^2, |r| <= pi/64 (1 + 2^-20), Remez minimax, error 2^%.1f" % ec)
    text += "\n// The bits of 2/pi, 32 a word from the binary point on, after two words of\n"
    text += "// zeros: word 2 holds bits 1..32 of the fraction (computed at 500 digits).\n"
    text += "inline constexpr std::uint32_t kTwoOverPiWords[%d] = {\n" % len(words)
    for i in range(0, len(words), 6):
        text += "    " + ", ".join("0x%08Xu" % w for w in words[i:i + 6]) + ",\n"
    text += "};\n"
    text += "\n}  // namespace sondrel::tables\n"
    write("trig_table.h", text)


# ---------------------------------------------------------------- exp
def exp_tables():
    hi, lo = [], []
    for j in range(128):
        h, l = split_dd(mp.mpf(2) ** (mp.mpf(j) / 128))
        hi.append(h)
        lo.append(l)
    L = mp.log(2) / 128
    l1 = round_to_bits(L, 35)
    l2 = to_double(L - l1)
    rmax = mp.log(2) / 256 * (1 + mp.mpf(2) ** -10)
    f = lambda r: (mp.exp(r) - 1 - r) / (r * r) if abs(r) > TINY else mp.mpf(1) / 2 + r / 6
    q, e = poly("exp q", f, [0, 1, 2, 3], -rmax, rmax)
    text = HEADER + "#pragma once\n\nnamespace sondrel::tables {\n\n"
    flat = []
    for a, b in zip(hi, lo):
        flat += [a, b]
    text += array("double", "kExp2Table", flat,
                  "Two doubles for each j = 0..127: 2^(j/128) rounded, and the rest rounded") + "\n"
    text += "// ln(2)/128 = kLn2Over128Part1 + kLn2Over128Part2 to 2^-95: the first of 35\n"
    text += "// bits, so that k times it is exact for |k| < 2^18.\n"
    text += "inline constexpr double kLn2Over128Part1 = %s;\n" % lit(l1)
    text += "inline constexpr double kLn2Over128Part2 = %s;\n" % lit(l2)
    text += "inline constexpr double k128OverLn2 = %s;\n\n" % lit(to_double(128 / mp.log(2)))
    text += coeff_block(
        "kExpQ", q, [0, 1, 2, 3],
        "(e^r - 1 - r)/r^2 as a cubic in r, |r| <= ln(2)/256 (1 + 2^-10), Remez minimax, error 2^%.1f" % e)
    text += "\n}  // namespace sondrel::tables\n"
    write("exp_table.h", text)


# ---------------------------------------------------------------- log
def log_tables():
    ln2 = mp.log(2)
    L2h = truncate_to_multiple(ln2, mp.mpf(2) ** -42)
    L2l = to_double(ln2 - L2h)
    inv, ex, th, tl = [], [], [], []
    rmax = mp.mpf(0)
    for j in range(256):
        lo_m = 1 + mp.mpf(j) / 256
        hi_m = 1 + mp.mpf(j + 1) / 256
        c = (lo_m + hi_m) / 2
        if j == 0:
            f = 1.0
        elif j == 255:
            f = 0.5
        else:
            f = round_to_bits(1 / c, 9)
        E = 1 if c > mp.sqrt(2) else 0
        tau = -mp.log(mp.mpf(f) * 2**E)
        h = truncate_to_multiple(tau, mp.mpf(2) ** -43)
        inv.append(f)
        ex.append(float(E))
        th.append(h)
        tl.append(to_double(tau - h))
        rmax = max(rmax, abs(lo_m * f - 1), abs(hi_m * f - 1))
    # The bound 2^-8 (j = 0, f = 1) is approached but not reached: r stays below
    # it, and m f_j - 1 is then a 53-bit multiple of 2^-61.
    assert rmax <= mp.mpf(2) ** -8, rmax
    rm = rmax * (1 + mp.mpf(2) ** -20)
    f = lambda r: (mp.log1p(r) - r + r * r / 2) / r**3 if abs(r) > TINY else mp.mpf(1) / 3 - r / 4
    q, e = poly("log q", f, [0, 1, 2, 3, 4, 5], -rm, rm)
    text = HEADER + "#pragma once\n\nnamespace sondrel::tables {\n\n"
    text += "// For the mantissa m in [1, 2) with top eight fraction bits j: a factor f_j of\n"
    text += "// 9 bits near 1/m (1 for j = 0, 1/2 for j = 255) so that r = m f_j - 1 is\n"
    text += "// exact and |r| <= %.6f; an exponent E_j (1 above sqrt 2, where f_j is near\n" % float(rmax)
    text += "// 1/2); and -ln(2^E_j f_j) = kLogTauHigh + kLogTauLow, the high part a multiple\n"
    text += "// of 2^-43 so that it adds exactly to a multiple of kLn2High.\n"
    text += array("double", "kLogFactor", inv, "f_j") + "\n"
    text += array("double", "kLogExtraExponent", ex, "E_j") + "\n"
    text += array("double", "kLogTauHigh", th, "-ln(2^E_j f_j) to a multiple of 2^-43") + "\n"
    text += array("double", "kLogTauLow", tl, "the rest, rounded") + "\n"
    text += "// ln 2 = kLn2High + kLn2Low, the high part a multiple of 2^-42 (42 bits) so\n"
    text += "// that its product with an exponent below 2^11 is exact.\n"
    text += "inline constexpr double kLn2High = %s;\n" % lit(L2h)
    text += "inline constexpr double kLn2Low = %s;\n" % lit(L2l)
    h10, l10 = split_dd(1 / mp.log(10))
    text += "// 1/ln 10 as a double-double.\n"
    text += "inline constexpr double kInvLn10High = %s;\n" % lit(h10)
    text += "inline constexpr double kInvLn10Low = %s;\n\n" % lit(l10)
    text += coeff_block(
        "kLogQ", q, [0, 1, 2, 3, 4, 5],
        "(ln(1 + r) - r + r^2/2)/r^3 as a quintic in r, |r| <= %.6f, Remez minimax, error 2^%.1f" % (float(rm), e))
    text += "\n}  // namespace sondrel::tables\n"
    write("log_table.h", text)


# ---------------------------------------------------------------- sinh
def sinh_tables():
    f = lambda s: (mp.sinh(mp.sqrt(s)) - mp.sqrt(s)) / (s * mp.sqrt(s)) if s > TINY else mp.mpf(1) / 6 + s / 120
    q, e = poly("sinh q", f, [0, 1, 2, 3, 4, 5], 0, mp.mpf(1) / 4)
    text = HEADER + "#pragma once\n\nnamespace sondrel::tables {\n\n"
    text += coeff_block(
        "kSinhQ", q, [0, 1, 2, 3, 4, 5],
        "(sinh(x) - x)/x^3 as a quintic in x^2 on x^2 in [0, 1/4], Remez minimax, error 2^%.1f" % e)
    text += "\n}  // namespace sondrel::tables\n"
    write("sinh_table.h", text)


if __name__ == "__main__":
    tanh_tables()
    trig_tables()
    exp_tables()
    log_tables()
    sinh_tables()
