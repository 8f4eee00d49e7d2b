// Small text helpers shared by the renderer's parts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sondrel::render {

// The machine's texts are Windows-1252 (the degree sign of ModStereo is the
// byte 0xB0); a terminal wants UTF-8. A trailing line break, which some of
// the machine's timing texts carry, is dropped.
std::string MachineTextToUtf8(const char* text);

std::string Lowercase(std::string_view text);
std::string_view Trim(std::string_view text);

// A whole-string decimal number, or false; leading and trailing blanks and a
// leading '+' are allowed, anything else is not. ParseReal takes infinities
// ("-inf" dB) but not NaN; ParseNumber finite numbers alone.
bool ParseReal(std::string_view text, double& value);
bool ParseNumber(std::string_view text, double& value);
bool ParseInteger(std::string_view text, long long& value);

// The first word of a text, for a choice: "3:2" of "3:2 (1.50x)".
std::string FirstWord(std::string_view text);

// "%.*f" without the locale's surprises.
std::string Fixed(double value, int decimals);

// The columns a UTF-8 text takes in a table: its characters, not its bytes
// (the degree sign of a unit is two).
std::size_t TextWidth(std::string_view text);

}  // namespace sondrel::render
