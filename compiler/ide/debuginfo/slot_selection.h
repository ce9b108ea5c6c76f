// The queries that take a slot select it for their work and the one before again when they return.
#pragma once

#include "compiler/ide/debuginfo/debug_reader.h"

namespace qz::debuginfo {

// Selects a slot for the length of one query and the one before again afterwards.
class SlotSelection {
public:
    SlotSelection(DebugReader& reader, int slot) : reader_(reader), saved_(reader.current_slot())
    {
        module_ = slot >= 0 && slot < slot_count ? reader.select_debug_module(slot) : nullptr;
    }
    ~SlotSelection() { reader_.restore_selection(saved_); }
    SlotSelection(const SlotSelection&) = delete;
    SlotSelection& operator=(const SlotSelection&) = delete;

    DebugModule* module() const { return module_; }

private:
    DebugReader& reader_;
    int saved_;
    DebugModule* module_;
};

} // namespace qz::debuginfo
