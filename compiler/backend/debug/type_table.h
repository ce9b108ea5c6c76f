// The growing table of type records, as the writers of the records see it.
#pragma once

#include "compiler/backend/debug/debug_types.h"
#include "platform/debug_format.h"

#include <vector>

namespace qz::backend {

// The body of a record, or one entry of a field list, while it is put together.
class TypeRecordBuffer : public platform::ByteWriter {
public:
    explicit TypeRecordBuffer(debug_format::Leaf leaf) { u16(static_cast<uint16_t>(leaf)); }

    void name(std::string_view text);
    void browse_offset(SymbolRecord* symbol);
    void numeric(uint32_t value) { debug_format::put_numeric(*this, value); }
    void append(const TypeRecordBuffer& entry);

    // Room for the index of a type that may refer back to this record; see `StoredRecord::fill`.
    size_t placeholder()
    {
        u32(0);
        return size() - sizeof(uint32_t);
    }

    size_t word_placeholder()
    {
        u16(0);
        return size() - sizeof(uint16_t);
    }

    struct BrowseRequest {
        size_t position;
        SymbolRecord* symbol;
    };
    std::span<const BrowseRequest> browse_requests() const { return browse_requests_; }

private:
    std::vector<BrowseRequest> browse_requests_;
};

struct StoredRecord {
    uint32_t index;
    size_t offset; // of the buffer's first byte in the table

    void fill(size_t placeholder, uint32_t value) const;
    void fill_word(size_t placeholder, uint16_t value) const;
};

bool is_exporting_types();

// The index under which a type with an index is described. C has no `char` of its own: plain `char` is `signed char`
// (or `unsigned char`) to the compiler, yet a debugger shows it by the name that it is declared with nearly always.
uint32_t described_index(const TypeRecord* type);

// Appends the record under the next index, which becomes that of `type` if one is given.
StoredRecord end_type_record(const TypeRecordBuffer& record, TypeRecord* type = nullptr);

// Writes the entries as a chain of field lists and returns the index of the first.
uint32_t write_field_list(std::span<const TypeRecordBuffer> entries);

// Writes the record of a type that has none, and of all that it is built on.
void emit_debug_type(TypeRecord* type);

// The same for a function type; `owner` is its class when it has no `this` to tell.
void write_procedure_type(TypeRecord* type, TypeRecord* owner);

// The record of the const or volatile form of a type.
uint32_t write_qualified_type(TypeRecord* type, Qualifiers qualifiers);

} // namespace qz::backend
