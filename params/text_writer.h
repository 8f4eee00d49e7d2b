// Formatted output into a fixed buffer, for the value texts, without the C
// library's printf family (which the product may not import). It writes what
// the standard formatted output writes for the few conversions the texts use
// (%d, %+d and %1.Nf with N up to 3), byte for byte: numbers are converted
// exactly from their binary value and rounded to nearest with ties to even,
// negative values (−0 included) keep their sign, infinities read "inf" and
// not-a-number "nan", both signed. Like snprintf, a text longer than the
// buffer is cut to its size minus one and always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sondrel {

struct TextWriter {
  char* out;
  std::size_t size;        // of out, terminator included; at least 1
  std::size_t length = 0;  // characters written so far (a cut text stops counting at size − 1)

  // Touches nothing until the first character is put.
  TextWriter(char* buffer, std::size_t bufferSize) : out(buffer), size(bufferSize) {}

  void Put(char c) {
    if (length + 1 < size) out[length++] = c;
    out[length] = '\0';
  }
  void Put(const char* text) {
    while (*text != '\0') Put(*text++);
  }

  // %d, or %+d with showPlus.
  void Integer(std::int64_t value, bool showPlus = false);

  // %1.Nf: at least one digit before the point, exactly `decimals` (0 to 3) after it.
  void Fixed(double value, int decimals);
};

}  // namespace sondrel
