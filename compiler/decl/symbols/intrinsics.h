// An intrinsic such as `__strcpy__` is switched on by making its plain name a macro for it.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

enum class IntrinsicUse { off, on };

void enable_intrinsic(SymbolRecord* intrinsic, IntrinsicUse use);

// Makes every declared intrinsic follow -Oi.
void apply_intrinsic_options();

} // namespace qz
