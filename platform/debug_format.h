// The vocabulary of source-level debug information, shared by the compiler that writes it, the linker that gathers it
// and the evaluator that reads it. A record is a 16-bit length, which counts what follows it, a 16-bit kind, and the
// fields. Types, names and browse entries are referred to by 32-bit indexes or offsets, of which 0 is none.
#pragma once

#include "platform/bytes.h"

namespace qz::debug_format {

// The first dword of the segments.
constexpr uint32_t symbols_signature = 2;
constexpr uint32_t types_signature = 2;
constexpr uint32_t browse_signature = 1;

enum class SymbolRecordKind : uint16_t {
    compile = 0x0001,
    register_variable = 0x0002,
    constant = 0x0003,
    user_type = 0x0004,
    search_start = 0x0005,        // made by the linker
    end = 0x0006,                 // of a procedure, block or thunk
    procedure_reference = 0x0020, // made by the linker
    data_reference = 0x0021,      // likewise
    external_data = 0x0022,
    external_procedure = 0x0023,
    name_space = 0x0025,
    using_list = 0x0026,
    frame_variable = 0x0200,
    local_data = 0x0201,
    global_data = 0x0202,
    local_procedure = 0x0204,
    global_procedure = 0x0205,
    thunk = 0x0206,
    block = 0x0207,
    entry_point = 0x0210, // made by the linker
    live_ranges = 0x0211, // of the variable before it
    tail_copy = 0x0212,
    saved_registers = 0x0213, // follows the end of a procedure
};

enum class SourceLanguage : uint8_t { c = 0, cplusplus = 1 };
enum class ThunkKind : uint8_t { adjustor = 1, virtual_call = 2 };

namespace user_type_flag {
constexpr uint16_t tag = 1;
constexpr uint16_t class_member = 2;
} // namespace user_type_flag

constexpr uint16_t thread_local_data_flag = 1;

namespace saved_register {
constexpr uint16_t ebx = 1, edi = 2, esi = 4, ebp = 8;
}

enum class RegisterNumber : uint16_t {
    none,
    al,
    cl,
    dl,
    bl,
    ah,
    ch,
    dh,
    bh,
    ax,
    cx,
    dx,
    bx,
    sp,
    bp,
    si,
    di,
    eax,
    ecx,
    edx,
    ebx,
    esp,
    ebp,
    esi,
    edi,
    es,
    cs,
    ss,
    ds,
    fs,
    gs,
    ip,
    flags,
    eip,
    first_x87 = 128,
};

// Lower indexes stand for the basic types, and with `primitive_pointer` added for pointers to them. The n-th type that
// is in an external type file has the index ~n.
constexpr uint32_t first_type_index = 0x1000;
constexpr uint32_t primitive_pointer = 0x400;

enum class Leaf : uint16_t {
    modifier = 0x0001,
    pointer = 0x0002,
    array = 0x0003,
    class_type = 0x0004,
    structure = 0x0005,
    union_type = 0x0006,
    enumeration = 0x0007,
    procedure = 0x0008,
    member_function = 0x0009,
    table_shape = 0x000A,
    set = 0x0030,
    subrange = 0x0031,
    open_array = 0x0032,
    short_string = 0x0033,
    closure = 0x0034,
    property = 0x0035,
    long_string = 0x0036,
    variant = 0x0037,
    class_reference = 0x0038,
    wide_string = 0x0039,
    unavailable = 0x00EF,
    argument_list = 0x0201,
    field_list = 0x0204,
    bit_field = 0x0206,
    method_list = 0x0207,

    // The entries of a field list.
    base_class = 0x0400,
    virtual_base = 0x0401,
    indirect_virtual_base = 0x0402,
    enumerator = 0x0403,
    continuation = 0x0405,
    member = 0x0406,
    static_member = 0x0407,
    method = 0x0408,
    nested_type = 0x0409,
    table_pointer = 0x040A,

    // A number that is too large to stand for itself follows one of these.
    signed16 = 0x8001,
    unsigned16 = 0x8002,
    signed32 = 0x8003,
    unsigned32 = 0x8004,
};

// An entry starts on a multiple of four; each byte of the gap before it is this plus its distance from the entry.
constexpr uint8_t padding_mark = 0xF0;

namespace pointer_attribute {
constexpr uint16_t near32 = 0x000A;
constexpr uint16_t reference = 0x0020;
constexpr uint16_t to_data_member = 0x0040;
constexpr uint16_t to_member_function = 0x0060;
constexpr uint16_t is_volatile = 0x0200;
constexpr uint16_t is_const = 0x0400;
} // namespace pointer_attribute

namespace class_property {
constexpr uint16_t has_constructors = 0x0002;
constexpr uint16_t nested = 0x0008;
constexpr uint16_t has_assignment = 0x0020;
constexpr uint16_t has_destructor = 0x0100;
} // namespace class_property

// Added to the access: 1 private, 2 protected, 3 public.
namespace member_attribute {
constexpr uint16_t is_static = 0x0008;
constexpr uint16_t is_virtual = 0x0010;
constexpr uint16_t pure_virtual = 0x0018;
constexpr uint16_t operator_function = 0x0100;
constexpr uint16_t conversion = 0x0200;
constexpr uint16_t constructor = 0x0400;
constexpr uint16_t destructor = 0x0800;
constexpr uint16_t compiler_generated = 0x1020;
constexpr uint16_t bit_field = 0x2000;
} // namespace member_attribute

namespace calling_convention {
constexpr uint8_t c = 0, pascal = 2, fastcall = 4, stdcall = 7;
constexpr uint8_t variadic = 0x40;
constexpr uint8_t fast_this = 0x80;
} // namespace calling_convention

namespace property_accessor {
constexpr uint16_t reads_by_method = 2, writes_by_method = 4;
}

// In a browse entry, each reference is a step from the line before it, or one of these and then the line.
namespace browse {
constexpr uint32_t longest_step = 111;
constexpr uint8_t declaration_step = 0x80;
constexpr uint8_t declaration_line = 0xFD;
constexpr uint8_t reference_line = 0xFE;
constexpr uint8_t next_file = 0xFF; // the file's number comes before the line
constexpr uint8_t long_file_mark = 0x80;
} // namespace browse

// Sizes of a numeric leaf's value, and the bytes of a numeric leaf in all; 0 for a form that is not known.
inline size_t numeric_size(uint16_t first)
{
    switch (static_cast<Leaf>(first)) {
    case Leaf::signed16:
    case Leaf::unsigned16: return 4;
    case Leaf::signed32:
    case Leaf::unsigned32: return 6;
    default: return first > INT16_MAX ? 0 : 2;
    }
}

inline void put_numeric(platform::ByteWriter& out, uint32_t value)
{
    if (value > INT16_MAX)
        out.u16(static_cast<uint16_t>(value > UINT16_MAX ? Leaf::unsigned32 : Leaf::unsigned16));
    if (value > UINT16_MAX)
        out.u32(value);
    else
        out.u16(static_cast<uint16_t>(value));
}

inline uint32_t read_numeric(platform::ByteReader& in)
{
    uint16_t first = in.u16();
    switch (static_cast<Leaf>(first)) {
    case Leaf::signed16: return static_cast<uint32_t>(static_cast<int16_t>(in.u16()));
    case Leaf::unsigned16: return in.u16();
    case Leaf::signed32:
    case Leaf::unsigned32: return in.u32();
    default:
        if (first > INT16_MAX)
            in.fail();
        return first;
    }
}

// How an image carries its debug information. The linker writes it into a side file, which ends like the block in an
// image would: an 8-byte trailer of a signature and the distance back to the block's base. At the base stand the
// signature again and the offset of the directory; every offset of the directory counts from the base.
namespace image {

constexpr uint32_t signature = 0x39304246;          // "FB09"
constexpr uint32_t signature_extended = 0x41304246; // "FB0A"
constexpr size_t trailer_size = 8;
constexpr std::string_view side_file_extension = "zds";

constexpr uint16_t directory_header_size = 16;
constexpr uint16_t directory_entry_size = 12;

// A side file names the image that it was written for: the first reserved word of its directory header repeats the
// time stamp of the image's file header, which the linker makes a hash of the image. A side file whose word differs
// from its image's belongs to another link. Older files have 0 in both places.
constexpr size_t directory_image_stamp_offset = 8;
constexpr size_t image_time_stamp_offset = 8; // in the image's file header, from its "PE" signature

// A directory entry: kind, module (from 1, 0 for the image's own), then the offset and size of the subsection. All
// module-info entries come first, the n-th for module n.
enum class Subsection : uint16_t {
    module_info = 0x120,
    module_symbols = 0x125,
    source_module = 0x127,
    global_symbols = 0x129,
    global_types = 0x12B,
    name_pool = 0x130,
    browse_references = 0x131,
    name_pool_index = 0x132,
};

// Module info: a head, then entries of section number, padding, offset and length of the module's contributions.
constexpr size_t module_info_head_size = 28;
constexpr size_t module_info_name_offset = 8;
constexpr size_t segment_entry_size = 12;

// The global symbols start with a header whose second dword is the size of the records that follow it.
constexpr size_t global_symbols_header_size = 32;

// The segment of a global that another image exports; its offset is then the name of that image's file.
constexpr uint16_t unresolved_segment = 0xFFFF;
constexpr uint32_t unresolved_value = 0xFFFF0000;

// A procedure record longer than this carries the name that the linker knows it by.
constexpr uint16_t procedure_fixed_length = 46;

// Sections are numbered from 1 over those whose names have no dot or are one of these after it.
constexpr std::string_view numbered_dotted_sections[] = {"text", "CODE", "tls", "data"};

// The browse references start with this version and, for each module, the names of the files that its references
// use. In a reference stream a byte up to `longest_step` advances the line by that much; the codes below are followed
// by an absolute line, or by a file number and a line; two zero bytes end a chain record's stream.
constexpr uint32_t browse_version = 1;
namespace browse_stream {
constexpr uint8_t longest_step = 239;
constexpr uint8_t first_invalid = 240;
constexpr uint8_t marked_line = 253;
constexpr uint8_t line = 254;
constexpr uint8_t next_file = 255;
constexpr uint8_t long_file_mark = 0x80;
} // namespace browse_stream

// A chain record: the offset of the next, the module, then the declaration's file and line and the references.
constexpr size_t browse_chain_head_size = 6;

} // namespace image

} // namespace qz::debug_format
