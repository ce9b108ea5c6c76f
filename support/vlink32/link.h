// The modules of one link and the symbols that tie them together. After `build_image` it also tells where every
// segment went, with its line numbers and debug segments, which is what debug information is made from.
#pragma once

#include "support/vlink32/library.h"
#include "support/vlink32/link_request.h"
#include "support/vlink32/object_module.h"

#include <deque>
#include <unordered_map>

namespace qz::vlink32 {

struct Symbol {
    // A stronger definition replaces a weaker one; among equals the first stays, but two ordinary ones are an error.
    enum class Strength { undefined, communal, imported, shared, from_library, ordinary };

    std::string name;
    Strength strength = Strength::undefined;
    const ObjectModule* module = nullptr;
    Segment* segment = nullptr; // for an import, its jump thunk, once one is needed
    uint32_t offset = 0;
    std::optional<Import> import;

    // The cell that holds its address, once one is needed: for an import, its entry in the import address table.
    Segment* pointer_segment = nullptr;
    uint32_t pointer_offset = 0;

    uint32_t rva() const { return segment->rva + offset; }
};

// Its parts point to each other, so it stays where it is.
struct Link {
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Symbol& symbol(std::string_view name);

    std::deque<ObjectModule> modules; // in link order
    std::deque<Symbol> symbols;       // in the order of their first mention
    std::deque<Segment> image_parts;  // the headers and tables, which belong to no module
    std::unordered_map<std::string_view, Symbol*> symbols_by_name;
};

// The start-up object defines this.
constexpr std::string_view entry_symbol = "__start";

// Reads the objects and takes from the libraries what they need. Throws LinkError.
void load_modules(Link& link, const LinkRequest& request);

platform::Bytes read_input(const std::string& path);

} // namespace qz::vlink32
