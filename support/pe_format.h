// The records of a PE32 image, as the linker writes them and the loader reads them. Each struct is the file's own
// layout, without padding. An RVA is an offset from the address at which the image is mapped.
#pragma once

#include "platform/bytes.h"

#include <cstdint>

namespace qz::pe {

using Rva = uint32_t;

constexpr uint16_t dos_signature = 0x5A4D; // "MZ"
constexpr uint32_t pe_signature = 0x4550;  // "PE"
constexpr uint16_t machine_i386 = 0x14C;
constexpr uint16_t magic_pe32 = 0x10B;

struct DosHeader {
    uint16_t signature = dos_signature;
    uint8_t unused[58] = {};
    uint32_t headers_offset = sizeof(DosHeader);
};

enum FileFlag : uint16_t { file_is_executable = 0x0002, file_is_32_bit = 0x0100, file_is_dll = 0x2000 };
enum class Subsystem : uint16_t { windows = 2, console = 3 };
enum DirectoryIndex { export_directory = 0, import_directory = 1, relocation_directory = 5, tls_directory = 9 };

struct Directory {
    Rva rva = 0;
    uint32_t size = 0;
};

struct OptionalHeader {
    uint16_t magic = magic_pe32;
    uint8_t linker_version[2] = {1, 0};
    uint32_t code_size = 0, data_size = 0, uninitialized_size = 0;
    Rva entry_point = 0, code_start = 0, data_start = 0;
    uint32_t image_base = 0;
    uint32_t section_alignment = 0x1000, file_alignment = 0x200;
    uint16_t system_version[2] = {4, 0}, image_version[2] = {}, subsystem_version[2] = {4, 0};
    uint32_t reserved = 0;
    uint32_t image_size = 0, headers_size = 0, checksum = 0;
    Subsystem subsystem = Subsystem::console;
    uint16_t dll_flags = 0;
    uint32_t stack_reserve = 0, stack_commit = 0x2000, heap_reserve = 0x100000, heap_commit = 0x1000;
    uint32_t loader_flags = 0;
    uint32_t directory_count = 16;
    Directory directories[16] = {};
};

struct Headers {
    uint32_t signature = pe_signature;
    uint16_t machine = machine_i386;
    uint16_t section_count = 0;
    uint32_t time_stamp = 0, symbol_table = 0, symbol_count = 0;
    uint16_t optional_header_size = sizeof(OptionalHeader);
    uint16_t flags = file_is_executable | file_is_32_bit;
    OptionalHeader optional;
};

enum SectionFlag : uint32_t {
    section_has_code = 0x20,
    section_has_data = 0x40,
    section_executable = 0x20000000,
    section_readable = 0x40000000,
    section_writable = 0x80000000,
};

struct SectionHeader {
    char name[8] = {};
    uint32_t size = 0;
    Rva rva = 0;
    uint32_t file_size = 0, file_offset = 0; // the rest of the section is zero
    uint32_t unused[3] = {};
    uint32_t flags = 0;
};

// Both tables hold, up to a zero, the RVA of a 16-bit hint and a name, or an ordinal with this bit. The loader
// overwrites the second with addresses.
constexpr uint32_t import_by_ordinal = 0x80000000;

struct ImportDescriptor {
    Rva lookup_table = 0;
    uint32_t time_stamp = 0, forwarder_chain = 0;
    Rva dll_name = 0;
    Rva address_table = 0;
};

// The names are sorted; each has a 16-bit index into the addresses.
struct ExportDirectory {
    uint32_t flags = 0, time_stamp = 0, version = 0;
    Rva dll_name = 0;
    uint32_t first_ordinal = 1;
    uint32_t address_count = 0, name_count = 0;
    Rva addresses = 0, names = 0, name_indices = 0;
};

// Followed by 16-bit entries: a type in the top four bits and an offset in the page.
struct RelocationBlock {
    Rva page = 0;
    uint32_t size = 0; // with this header
};

constexpr uint16_t relocation_offset_mask = 0x0FFF;
constexpr uint16_t relocation_padding = 0x0000;
constexpr uint16_t relocation_32_bit = 0x3000;

// These are addresses, not RVAs.
struct TlsDirectory {
    uint32_t template_start = 0, template_end = 0;
    uint32_t index_address = 0, callbacks = 0;
    uint32_t zero_fill = 0, flags = 0;
};

static_assert(sizeof(DosHeader) == 64 && sizeof(Headers) == 248 && sizeof(SectionHeader) == 40);

template <typename Record>
void write_record(platform::ByteWriter& out, const Record& record)
{
    out.bytes({reinterpret_cast<const uint8_t*>(&record), sizeof record});
}

template <typename Record>
Record read_record(platform::ByteReader& in)
{
    const platform::ByteSpan bytes = in.bytes(sizeof(Record));
    return bytes.empty() ? Record{} : platform::load<Record>(bytes.data());
}

} // namespace qz::pe
