#include "promo/command_line_info.h"

namespace rs {

std::optional<int> HandleInfoOptions(int, char**) { return std::nullopt; }

}  // namespace rs
