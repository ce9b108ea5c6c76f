// The vocabulary of relocatable object modules in the 32-bit Object Module Format, shared by the compiler's object
// writer, the assembler and the linker. A record is a type byte, a 16-bit length, the payload and a checksum byte;
// the length counts the checksum, which we always leave 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::omf {

// An odd type is the form of its even neighbour with 32-bit offsets and lengths.
enum class Record : uint8_t {
    theadr = 0x80,
    coment = 0x88,
    modend = 0x8A,
    modend32 = 0x8B,
    extdef = 0x8C,
    pubdef = 0x90,
    pubdef32 = 0x91,
    linnum32 = 0x95,
    lnames = 0x96,
    segdef = 0x98,
    segdef32 = 0x99,
    grpdef = 0x9A,
    fixupp32 = 0x9D,
    ledata = 0xA0,
    ledata32 = 0xA1,
    lidata = 0xA2,
    lidata32 = 0xA3,
    comdef = 0xB0,
    lpubdef = 0xB6,
    lpubdef32 = 0xB7,
};

constexpr bool is_wide(Record record)
{
    return static_cast<uint8_t>(record) & 1;
}

// The form of a 16-bit record type that can hold the given offset or length.
constexpr Record record_for(Record narrow, uint32_t value)
{
    return value > 0xFFFF ? static_cast<Record>(static_cast<uint8_t>(narrow) | 1) : narrow;
}

// A COMENT record starts with an attribute byte and a class byte.
enum class CommentAttribute : uint8_t { none = 0x00, no_purge = 0x80 };

enum class CommentClass : uint8_t {
    translator = 0x00,
    default_library = 0x9F,
    export_definition = 0xA0,
    image_string = 0xA4,
    user = 0xDF,
    source_file = 0xE8,
    dependency = 0xE9,
    vendor = 0xFB,
};

// The first payload byte of a vendor comment.
enum class VendorComment : uint8_t {
    imports = 0,
    import_by_name = 4, // only in assembler text; the assembler turns it into `imports`
    external_type_file = 5,
    external_types = 6,
    external_type_key = 7, // in the external type file
    link_object = 8,
    resource = 9,
    unit_name = 10,
    package_flags = 12,
};

// The first payload byte of an export comment; `with_offset` is followed by a dword.
enum class ExportKind : uint8_t { plain = 2, with_offset = 6 };

enum class ImportKind : uint16_t { data = 1, function = 2, class_record = 4 };

// The attribute byte of a SEGDEF: public, 32-bit, and the alignment.
enum class SegmentAttributes : uint8_t { byte_aligned = 0x29, word_aligned = 0x49, dword_aligned = 0xA9 };

constexpr SegmentAttributes segment_attributes(unsigned alignment)
{
    return alignment == 1   ? SegmentAttributes::byte_aligned
           : alignment == 2 ? SegmentAttributes::word_aligned
                            : SegmentAttributes::dword_aligned;
}

// The first byte of a fix-up; its two low bits extend the offset byte that follows.
enum class FixupLocation : uint8_t { absolute32 = 0xE4, self_relative32 = 0xA4, far48 = 0xEC };
constexpr uint8_t fixup_offset_high_bits = 0x03;

// The third byte of a fix-up says what the index after it counts. The addend is always in the data.
enum class FixupTarget : uint8_t { segment = 0x54, external = 0x56 };

// The data-type field of a COMDEF. Any other value is the base segment of a virtual segment.
enum class CommunalType : uint8_t { far_array = 0x61, near_block = 0x62 };

// A communal length above `max_short_length` is one of these prefixes and then the number.
enum class LengthPrefix : uint8_t { two_bytes = 0x81, three_bytes = 0x84, four_bytes = 0x88 };
constexpr uint32_t max_short_length = 128;

// Virtual segment n, which also has external index n, is named by this plus n wherever a segment index stands.
constexpr uint16_t virtual_segment_base = 0x4000;

// An index above 127 takes two bytes, the high one first and marked with this bit.
constexpr uint8_t long_index_mark = 0x80;

constexpr uint8_t group_member_mark = 0xFF; // precedes each segment index of a GRPDEF
constexpr size_t record_header_size = 3;
constexpr size_t max_data_chunk = 1024; // data bytes in one LEDATA, as far as a fix-up's offset reaches
constexpr size_t max_name_length = 255;

} // namespace qz::omf
