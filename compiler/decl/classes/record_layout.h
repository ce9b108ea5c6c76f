// Places the data members of a structure or class one after another, under the alignment that -a allows.
#pragma once

#include "compiler/decl/symbols/type.h"

namespace qz {

// The greatest alignment that -a allows, and a type's alignment within that limit.
uint32_t packing_limit();
uint32_t packed_alignment(TypeRecord* type);

struct MemberPlace {
    uint32_t offset = 0;
    uint8_t bit_offset = 0;
    uint8_t bit_width = 0; // 0 for an ordinary member
};

struct RecordLayout {
    uint32_t data_size = 0;    // the next free byte, not counting an open run of bit fields
    uint32_t pending_bits = 0; // in that run
    uint32_t max_alignment = 1;
    TypeRecord* previous_member_type = nullptr;
    bool is_union = false;

    MemberPlace place_member(TypeRecord* type, uint32_t size);

    // A field as wide as an `int` becomes an ordinary member. Width 0 ends the run and aligns what follows.
    MemberPlace place_bit_field(TypeRecord* type, uint32_t width);

    void close_bit_field_run();

    // Adds to the size, and reports a record that outgrows the address space.
    void grow(uint32_t bytes);

    // Limits the alignment to what -a allows and rounds the size up to it.
    void round_size_to_alignment();

private:
    bool continues_run(const TypeRecord* type, uint32_t width) const;
    void align_for(TypeRecord* type);
};

} // namespace qz
