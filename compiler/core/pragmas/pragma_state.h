// What pragmas leave behind for the parsers and the back end.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/header_roots.h"
#include "compiler/core/memory/save_region.h"

#include <string_view>

namespace qz {

// The attribute byte of an object-module comment in the low half, its class byte in the high half.
enum class CommentClass : uint16_t {
    library = 0x9F00,
    executable_string = 0xA400,
    user = 0xDF00,
    vendor = 0xFB80, // the text begins with a subtype byte
};

// The text follows the record.
struct CommentRecord {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::comment_record;

    CommentRecord* next = nullptr; // the one added before
    uint32_t length = 0;
    CommentClass comment_class = CommentClass::user;

    std::string_view text() const { return {reinterpret_cast<const char*>(this + 1), length}; }
    void visit_pointers(PointerVisitor& visit) { visit(next); }
};

enum class PackageFlag : uint32_t { weak = 0x4, deny = 0x100, is_package = 0x2000, smart_init = 0x4000 };
QZ_FLAGS(PackageFlag);

// Set by init_seg.
enum class InitializationGroup : uint8_t { unspecified = 0, compiler = 1, library = 2, user = 3 };

struct PragmaState {
    bool noretval = false; // the start of a C function definition clears it
    InitializationGroup initialization_group = InitializationGroup::unspecified;

    bool package_seen = false;
    Flags<PackageFlag> package_flags;

    CommentRecord* comment_queue = nullptr; // the newest first

    void visit_roots(RootVisitor& visit)
    {
        visit(comment_queue);
        visit.values(noretval, initialization_group, package_seen, package_flags);
    }
};

extern PragmaState pragmas;

void queue_comment(CommentClass comment_class, std::string_view text);

// Save and restore the options, the warning states and the anon_struct switch, as `#pragma option push` and `pop` do.
void push_options();
void pop_options();

} // namespace qz
