// The descriptor of one debug symbol, which every lookup of the reader returns, and the numbers that come with it.
#pragma once

#include "platform/bytes.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qz::debuginfo {

// A type index: the top byte is the module's slot + 1 for indices from 0x1000 up; below 0x1000 a basic type, whose
// bits 8-10 make it a pointer to that type; low 24 bits above 0xEFFFFF a record that the reader made.
using TypeIndex = uint32_t;
constexpr TypeIndex first_record_index = 0x1000;
constexpr TypeIndex first_synthesised_index = 0xF00000;
constexpr TypeIndex primitive_pointer_bits = 0x700;

inline uint32_t index_in_module(TypeIndex index)
{
    return index & 0xFFFFFF;
}

namespace symbol_flag {
constexpr uint16_t table = 0x3; // set for every symbol of a table
constexpr uint16_t procedure = 0x4;
constexpr uint16_t parameter = 0x8;
constexpr uint16_t type_name = 0x10;
constexpr uint16_t overload = 0x20; // chained behind an earlier symbol of the same name
constexpr uint16_t name_space = 0x40;
constexpr uint16_t member = 0x80;
constexpr uint16_t thread_local_variable = 0x100; // the value is an offset into the thread's block
constexpr uint16_t constant = 0x200;
constexpr uint16_t from_export = 0x400;
} // namespace symbol_flag

// The flags of a member entry (`DebugSymbol::member_flags`).
namespace member_flag {
constexpr uint32_t method_set = 0x1;
constexpr uint32_t pure = 0x2;
constexpr uint32_t is_static = 0x4;
constexpr uint32_t is_virtual = 0x8;
constexpr uint32_t is_public = 0x10;
constexpr uint32_t is_private = 0x20;
constexpr uint32_t indirect_virtual_base = 0x40;
constexpr uint32_t table_pointer = 0x80;
constexpr uint32_t property_member = 0x100;
constexpr uint32_t attribute_12 = 0x1000;
constexpr uint32_t attribute_5_clear = 0x2000;
constexpr uint32_t one_of_several = 0x4000;
constexpr uint32_t operator_function = 0x10000;
constexpr uint32_t constructor = 0x20000;
constexpr uint32_t destructor = 0x40000;
constexpr uint32_t conversion = 0x80000;
constexpr uint32_t base_class = 0x100000;
constexpr uint32_t in_register = 0x1000000;
// The members that a structure's value text leaves out: method sets, virtual methods and bases, private members and
// indirect virtual bases, and the three bits above the property bit that no entry of ours sets.
constexpr uint32_t hidden_in_value_text = 0xE69;
} // namespace member_flag

// Name classes, and the keys that select them in lookups.
enum class NameClass : uint8_t { ordinary = 0, tag = 1 };
enum class LookupKey : uint8_t { ordinary = 0, tag = 1, name_space = 4 };

struct DebugSymbol {
    DebugSymbol* hash_link = nullptr;
    DebugSymbol* list_link = nullptr;
    uint64_t record_position = 0; // of the defining record in the file; 0 none
    uint32_t browse_offset = 0;
    TypeIndex type = 0;
    uint32_t name = 0;
    uint32_t reserved = 0;
    NameClass name_class = NameClass::ordinary;
    uint16_t kind_flags = 0;
    DebugSymbol* overload_link = nullptr; // procedures of the same name; in member lists the next entry
    uint16_t using_count = 0;
    uint64_t using_position = 0; // in the file
    uint32_t value = 0;          // address, frame offset, register, constant, member offset by kind

    // Locals and members only.
    bool register_flag = false;
    platform::Bytes live_ranges; // 10-byte entries, as the file holds them
    uint32_t member_flags = 0;
    uint32_t table_offset = 0; // of a virtual method
    uint16_t method_count = 0;
    TypeIndex method_list = 0;
    uint8_t bit_length = 0, bit_position = 0;

    uint16_t live_range_count() const { return static_cast<uint16_t>(live_ranges.size() / 10); }
    bool has(uint16_t flag) const { return (kind_flags & flag) != 0; }
};

// A position in the sources: file number (0 none), line (0 none), module slot (-1 none).
struct SourcePosition {
    int32_t file = 0;
    int32_t line = 0;
    int32_t module = -1;

    bool operator==(const SourcePosition&) const = default;
};

// A section of a running image, as the kernel passes it: start address and size.
struct SectionDescriptor {
    uint32_t start = 0;
    uint32_t size = 0;
};

// The outcomes of `loadModule` that are not a slot.
namespace load_status {
constexpr int no_memory = -1; // or the section table could not be read
constexpr int cannot_open = -2;
constexpr int no_debug_information = -3; // given through the status out, with a valid slot
constexpr int bad_browse_version = -4;
constexpr int no_free_slot = -5;
constexpr int diagnostic = -6;
} // namespace load_status

constexpr int slot_count = 255;

} // namespace qz::debuginfo
