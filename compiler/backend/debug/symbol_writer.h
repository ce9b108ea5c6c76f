// Writes one symbol record into the symbol segment. A field whose value comes later is reserved and then patched. In
// assembler text it names a constant that is defined further down, and places in the code are given by their labels,
// since the assembler may choose other sizes than the compiler did.
#pragma once

#include "compiler/backend/object/data_emitter.h"
#include "compiler/backend/x86/code_item.h"
#include "compiler/core/base/forward.h"
#include "platform/debug_format.h"

#include <optional>
#include <string>

namespace qz::backend {

struct ReservedField {
    uint32_t offset;
    uint32_t patch_number;
    int width;

    void patch(uint32_t value) const;
};

// A place in the function that was generated last.
struct CodePlace {
    uint32_t offset = 0;
    std::string label; // only for assembler text

    static CodePlace function_start();
    static CodePlace at(const CodeLabel& label);
    static CodePlace of_line(size_t line);
};

void patch_code_distance(const ReservedField& field, const CodePlace& from, const CodePlace& to);

// The fields are emitted as data. Anything that selects another segment must be worked out before the record begins.
class SymbolWriter {
public:
    // `length` counts the kind and the fields; without one, it is patched by `end`.
    explicit SymbolWriter(debug_format::SymbolRecordKind kind, std::optional<uint16_t> length = std::nullopt);
    void end();

    void u8(uint8_t value) { emit_data_byte(value); }
    void u16(uint16_t value) { emit_data_word(value); }
    void u32(uint32_t value) { emit_data_dword(value); }
    void counted(std::string_view text);
    void name(std::string_view text);
    void numeric(uint32_t value);
    void code_distance(const CodePlace& from, const CodePlace& to);
    void code_address(const CodePlace& place);
    ReservedField reserve(int width);

private:
    std::optional<ReservedField> length_field_;
};

// Writes the signatures of the debug segments, unless that has been done. False without debug information.
bool start_debug_info();

} // namespace qz::backend
