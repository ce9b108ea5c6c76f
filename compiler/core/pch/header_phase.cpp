#include "compiler/core/pch/pch.h"

namespace qz {

void begin_header_phase() {}
void abandon_pch_file() {}
void end_pch_unit() {}

} // namespace qz
