#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rs {

// True when the text is well-formed UTF-8: no overlong forms, surrogates or
// values beyond U+10FFFF.
bool IsUtf8(std::string_view text);

// Appends the UTF-8 of one code point.
void AppendUtf8(std::string& out, uint32_t code);

}  // namespace rs
