// Where the records of the symbol table come from.
#pragma once

#include "compiler/core/base/compilation.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/memory/save_region.h"

namespace qz {

// A record that lasts for the unit, or in the evaluator for as long as its heap.
template <class T>
T* new_lasting()
{
    return in_evaluator() ? new_block<T>() : new_saved<T>();
}

} // namespace qz
