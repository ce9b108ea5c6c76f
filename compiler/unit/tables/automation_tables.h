// The table through which the `__automated` members of a Pascal-family class are called by name or number.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>
#include <vector>

namespace qz {

class AutomationTable {
public:
    // Gives the members their dispatch ids, and reports the clashes among those.
    explicit AutomationTable(TypeRecord* class_type);

    bool empty() const { return entries_.empty(); }
    uint32_t size() const;

    // The table lies at `offset` in the class record.
    void emit(SymbolRecord* record, uint32_t offset) const;

private:
    enum class Use : uint32_t { method = 1, read = 2, write = 4 };

    struct Entry {
        const SymbolRecord* member;
        SymbolRecord* function;
        Use use;
        int32_t dispid;
        uint32_t name; // offsets in `bytes_`
        uint32_t signature;
    };

    int32_t choose_dispid(const SymbolRecord* member);
    void add_member(SymbolRecord* member);
    void add_entry(Entry entry);

    TypeRecord* class_type_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> bytes_;
    int32_t highest_dispid_ = 0;
};

} // namespace qz
