// Guards are keyed on the host's own name of the file, so that every spelling of a name finds the guard, and two files
// that differ in case alone do not share one.
#include "compiler/core/preprocess/include_guards.h"

#include "compiler/core/base/header_roots.h"
#include "compiler/core/base/state.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/paths.h"

namespace qz {
namespace {

struct IncludeGuard {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::include_guard;

    IncludeGuard* next = nullptr;
    uint32_t key = 0; // the hash of the path
    const char* path = nullptr;
    NameRecord* macro = nullptr;

    void visit_pointers(PointerVisitor& visit) { visit(next, path, macro); }
};

struct GuardList {
    IncludeGuard* first = nullptr;

    void visit_roots(RootVisitor& visit) { visit(first); }
};

GuardList include_guards;
const StateRegion include_guards_region{include_guards};

// The host may serve a file that is not on the disk.
std::string resolved(std::string_view path)
{
    return platform::resolve_path(path).value_or(std::string(path));
}

const IncludeGuard* find_include_guard(std::string_view resolved_path)
{
    uint32_t key = hash_name(resolved_path);
    for (const IncludeGuard* guard = include_guards.first; guard; guard = guard->next)
        if (guard->key == key && guard->path == resolved_path)
            return guard;
    return nullptr;
}

void record_include_guard(std::string_view path, NameRecord* macro)
{
    std::string key_path = resolved(path);
    if (!find_include_guard(key_path))
        include_guards.first =
            new_saved<IncludeGuard>(include_guards.first, hash_name(key_path), save_text(key_path), macro);
}

} // namespace

bool include_is_guarded(std::string_view path)
{
    const IncludeGuard* guard = include_guards.first ? find_include_guard(resolved(path)) : nullptr;
    return guard && guard->macro->macro;
}

void check_guard_end(NameRecord* macro, uint32_t first_line)
{
    uint32_t last_line = lexer.current_line;
    skip_directive_rest();
    if (skip_to_directive())
        return do_directive();
    if (peek_char() != end_of_source)
        return;

    record_include_guard(input.file->path, macro);
    if (IncludedFile* statistics = input.file->statistics) {
        statistics->guard_first_line = first_line;
        statistics->guard_last_line = last_line;
    }
}

} // namespace qz
