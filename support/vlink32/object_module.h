// An object module as the linker holds it. Reading checks every index and offset, so later steps need not.
#pragma once

#include "platform/bytes.h"
#include "platform/omf.h"

#include <optional>
#include <string>
#include <vector>

namespace qz::vlink32 {

// The sections of the image in their order. Zero-filled data is the tail of ".data"; debug segments are not loaded.
enum class Placement { code, data, zero_filled, thread_local_data, not_loaded };

struct Fixup {
    uint32_t offset;
    omf::FixupLocation location;
    bool is_external;
    uint32_t target; // a position in the module's externals, or else in its segments
};

struct Line {
    uint32_t file; // a position in the module's source files
    uint32_t offset;
    uint16_t number;
};

// One module's share of a named segment; or a virtual segment or a communal variable, of which one copy is kept.
struct Segment {
    std::string name; // for a virtual segment, that of its base
    std::string class_name;
    Placement placement = Placement::data;
    uint32_t alignment = 1;
    uint32_t size = 0;
    platform::Bytes contents; // what they lack of the size is zero
    std::vector<Fixup> fixups;
    std::vector<Line> lines;
    std::optional<uint32_t> external; // the external that names a virtual segment or a communal variable
    bool is_communal = false;

    // Set by the link.
    bool is_dropped = false;
    uint32_t rva = 0;
};

struct Symbol;

struct External {
    std::string name;
    omf::ImportKind import_kind = omf::ImportKind::function;
    Symbol* symbol = nullptr; // set by the link
};

struct Public {
    std::string name;
    uint32_t segment;
    uint32_t offset;
};

struct Export {
    std::string name;
    std::string internal_name;
    uint32_t offset = 0;   // of the exported address from the symbol's
    std::string forwarder; // "DLL.name" or "DLL.#ordinal": the export is that DLL's, and there is no internal name
};

// A module compiled with a precompiled header names the header's debug types by key, and they lie in a small module
// of their own beside the header file: the module names it and lists its keys, which it numbers from 0 as ~0, ~1, ...
struct ExternalTypes {
    std::string file;
    uint32_t size = 0;
    uint32_t age = 0;
    std::vector<std::string> keys;
};

// A key of that module's own, and the type that it stands for there.
struct TypeKey {
    std::string key;
    uint32_t index;
};

struct ObjectModule {
    std::string path;
    std::vector<std::string> source_files;
    std::vector<Segment> segments;
    std::vector<External> externals;
    std::vector<Public> publics;
    std::vector<Export> exports;
    std::vector<std::string> wanted_libraries;
    std::vector<std::string> wanted_objects;
    std::optional<ExternalTypes> external_types;
    std::vector<TypeKey> type_keys; // only in a module of external types
    bool wants_debug_info = false;  // set by the link, from "/v"
    bool is_library_member = false; // set by the link, for a module that it took from a library
};

// Throws LinkError. The path is for messages.
ObjectModule read_object_module(std::string path, platform::ByteSpan bytes);

} // namespace qz::vlink32
