// The tables by which the loader binds and moves an image. Each is built for the RVA at which it will stand.
#pragma once

#include "support/pe_format.h"
#include "support/vlink32/link.h"

#include <map>

namespace qz::vlink32 {

using ImportsByDll = std::map<std::string, std::vector<Symbol*>>;

struct ExportedPlace {
    const Symbol* symbol; // null for a forwarder
    uint32_t offset;
    std::string forwarder; // its text, which the address of the export points to
};

using ExportsByName = std::map<std::string, ExportedPlace>;

// Sets each symbol's `pointer_offset` to its place in the result.
platform::Bytes import_table(const ImportsByDll& imports, pe::Rva rva);

platform::Bytes export_table(const ExportsByName& exports, std::string_view dll_name, pe::Rva rva);

// The places are those that hold an absolute address.
platform::Bytes relocation_table(std::vector<pe::Rva> places);

} // namespace qz::vlink32
