// One record of a unit's symbols, taken only when its length fits what is left of them.
#pragma once

#include "platform/bytes.h"
#include "platform/debug_format.h"

#include <optional>

namespace qz::debuginfo {

struct SymbolRecord {
    uint32_t offset; // in the unit's symbols
    uint32_t next;
    debug_format::SymbolRecordKind kind;
    platform::ByteReader body;
};

inline std::optional<SymbolRecord> record_at(const platform::Bytes& symbols, uint32_t offset)
{
    if (offset > symbols.size() || symbols.size() - offset < 4)
        return std::nullopt;
    const uint16_t length = platform::load<uint16_t>(&symbols[offset]);
    if (length < 2 || length > symbols.size() - offset - 2)
        return std::nullopt;
    return SymbolRecord{offset, offset + 2 + length,
                        static_cast<debug_format::SymbolRecordKind>(platform::load<uint16_t>(&symbols[offset + 2])),
                        platform::ByteReader(platform::ByteSpan(symbols).subspan(offset + 4, length - 2u))};
}

inline bool opens_scope(debug_format::SymbolRecordKind kind)
{
    using enum debug_format::SymbolRecordKind;
    return kind == local_procedure || kind == global_procedure || kind == thunk || kind == block;
}

} // namespace qz::debuginfo
