// The format languages of `printf` and `scanf`. The guest's format is taken apart here, and the host's library sees
// only single conversions of our own making, with arguments of the right types.
#pragma once

#include "support/win32/services.h"

#include <cstdio>
#include <string>

namespace qz::win32 {

std::string print_formatted(AddressSpace& memory, std::string_view format, Arguments arguments);

// The number of values stored, or EOF when the input ended before the first.
int scan_formatted(AddressSpace& memory, std::FILE* input, std::string_view format, Arguments arguments);

} // namespace qz::win32
