// The texts with which qzc32 starts the assembler and the linker.
#pragma once

#include "tools/qzc32/link_switches.h"

#include <string>
#include <vector>

namespace qz {

// A quote or a line end in a name would change the command; no quoting can carry one.
bool is_safe_in_command(std::string_view name);

std::string assembler_command(std::string_view source, std::string_view options, std::string_view object);

// Where the object of a source file goes when no -o names it.
std::string default_object_name(std::string_view source);

struct LinkInput {
    std::string name;
    bool debug_info; // whether -v was in force at its place on the command line
};

struct LinkJob {
    std::vector<LinkInput> objects;
    std::vector<LinkInput> libraries;
    std::string first_object; // without its extension; it names the program when -e does not
    bool debug_info_varies = false;
    bool quiet = false;
    LinkSwitches switches;
};

// The program that the link writes.
std::string program_path(const LinkJob& job);

// The lines of "zeltoc.$ln": objects, program, switches, libraries, and the definition file if there is one.
std::string link_response_text(LinkJob job);

} // namespace qz
