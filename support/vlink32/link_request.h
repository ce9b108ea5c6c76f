// What the linker is asked to do, from the compiler's response file. Its lines are: the objects, the output, the
// switches, the libraries, and a module-definition file. A line that ends in "+" goes on in the next.
#pragma once

#include "support/pe_format.h"
#include "support/vlink32/object_module.h"

#include <optional>
#include <string>
#include <vector>

namespace qz::vlink32 {

struct Import {
    std::string symbol;
    std::string dll;
    std::string name;
};

struct LinkRequest {
    std::vector<std::string> objects;
    std::string output;
    std::vector<std::string> libraries;
    std::vector<std::string> library_directories; // /L
    std::vector<bool> object_debug_info;          // for each object and library: whether /v holds for it
    std::vector<bool> library_debug_info;

    bool is_dll = false;                              // /Tpd, /Tpp
    pe::Subsystem subsystem = pe::Subsystem::console; // /ap, /aa
    bool writes_map = false;                          // /m, /s
    bool writes_import_library = false;               // /Gi
    bool writes_debug_info = false;                   // /v, or a "/v+" before some file: writes <output>.zds
    std::optional<uint32_t> image_base;               // /B:number
    uint32_t stack_size = 0x800000;                   // /S:number

    std::vector<Export> exports; // these two come from the module-definition file
    std::vector<Import> imports;
};

// Throws LinkError. Switches that mean nothing to this linker are passed over.
LinkRequest parse_response_file(std::string_view text);

} // namespace qz::vlink32
