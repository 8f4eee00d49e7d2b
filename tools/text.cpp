/*
 * Turns the machine's Windows-1252 bytes into UTF-8, and trims, parses, formats and measures short
 * strings. The number parsers share one template, which trims, drops a '+' and insists that the
 * whole text is consumed; ParseReal and ParseNumber then narrow what counts as a value. The
 * functions keep no state between calls.
 */
#include "tools/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace sondrel::render {

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code
// page leaves a byte undefined. From 0xA0 on the code page is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Three bytes are enough here, since the callers pass nothing above U+FFFD. The degree sign 0xB0
// becomes 0xC2 0xB0: its top bits (2) go into the lead byte, its low six (0x30) into the second.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string MachineTextToUtf8(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Plain char may be signed, and a negative value would pass the ASCII test and never reach the
    // table.
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (byte < 0xA0) {
      const char16_t c = kWindows1252High[byte - 0x80];
      AppendUtf8(out, c != 0 ? c : U'\uFFFD');
    } else {
      AppendUtf8(out, byte);
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result points into the caller's characters, so it must not outlive them.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

namespace {

// The whole text as one number of type T, blanks around it and a leading '+' allowed.
template <class T>
bool ParseWhole(std::string_view text, T& value) {
  text = Trim(text);
  // std::from_chars accepts a leading '-' but no '+'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" stops before the end and fails, yet value already holds 12 by then, so callers must
  // check the result before using it.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// NaN has to go here: it compares false with everything and would slip through tests such as
// "seconds < 0.0".
bool ParseReal(std::string_view text, double& value) { return ParseWhole(text, value) && !std::isnan(value); }

bool ParseNumber(std::string_view text, double& value) { return ParseReal(text, value) && std::isfinite(value); }

bool ParseInteger(std::string_view text, long long& value) { return ParseWhole(text, value); }

// Without a blank, find gives npos and substr takes the whole text.
std::string FirstWord(std::string_view text) { return std::string(text.substr(0, text.find(' '))); }

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::size_t TextWidth(std::string_view text) {
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;  // all but continuation bytes start one
  return characters;
}

}  // namespace sondrel::render
