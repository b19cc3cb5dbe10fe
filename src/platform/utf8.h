#pragma once

#include <string_view>

namespace rs {

// True when the text is well-formed UTF-8: no overlong forms, surrogates or
// values beyond U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace rs
