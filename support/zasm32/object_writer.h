// Writes a laid-out program as an object module of the kind that the compiler writes.
#pragma once

#include "support/zasm32/program.h"

namespace qz::zasm32 {

// Throws SourceError for a public name that is not an address in the program.
platform::Bytes write_object_module(const Program& program);

void write_index(platform::ByteWriter& out, uint32_t index);

} // namespace qz::zasm32
