#pragma once

#include <string_view>

namespace rs {

// Writes every byte to the descriptor, going on after a signal. False when
// a write fails or writes nothing; errno then says why, where the system
// set it.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace rs
