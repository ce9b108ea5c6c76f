// The notes cost nothing unless a header set is being made.
#include "compiler/core/base/compilation.h"
#include "compiler/core/base/host.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "platform/files.h"

#include <algorithm>

namespace qz {

HeaderNotes header_notes;
const StateRegion header_notes_region{header_notes};

namespace {

void note_pragma_effect(EffectType type, std::string_view text)
{
    if (header_notes.is_recording)
        header_notes.pragma_effects.push_back({type, std::string(text)});
}

void note_header_content_stop(HeaderContent content)
{
    if (CONFIG.precompiled_headers != PrecompiledHeaders::off && !header_notes.stop)
        header_notes.stop = {content, current_source_position()};
}

} // namespace

IncludedFileStamp stamp_of(const std::string& file_name)
{
    return {platform::file_fingerprint(file_name), host->file_age(file_name), file_name};
}

void note_included_file()
{
    if (header_notes.is_recording)
        header_notes.included_files.push_back(stamp_of(FILENAME));
}

// Files are opened and ended as on a stack, so the file open at a depth is the last one found for it.
void note_include_lookup(IncludeLookup lookup, size_t includer_depth, bool is_opened)
{
    if (!header_notes.is_recording)
        return;
    std::vector<uint32_t>& open = header_notes.lookup_of_open_file;
    if (includer_depth < open.size())
        lookup.includer = open[includer_depth];
    lookup.found_file = platform::file_identity(lookup.found_name).value_or(platform::FileIdentity{});
    auto index = static_cast<uint32_t>(header_notes.include_lookups.size());
    header_notes.include_lookups.push_back(std::move(lookup));
    if (!is_opened)
        return;
    open.resize(std::max(open.size(), includer_depth + 2), IncludeLookup::in_main_source);
    open[includer_depth + 1] = index;
}

void note_warn_effect(char setting, std::string_view id)
{
    note_pragma_effect(static_cast<EffectType>(setting), id);
}

void note_option_effect(std::string_view word)
{
    note_pragma_effect(EffectType::option, word);
}

void note_package_effect(uint32_t flags)
{
    note_pragma_effect(EffectType::package, std::to_string(flags));
}

void note_inline_pragma()
{
    header_notes.needs_assembler = true;
}

void note_code_in_header()
{
    note_header_content_stop(HeaderContent::code);
}

void note_data_in_header()
{
    note_header_content_stop(HeaderContent::initialized_data);
}

} // namespace qz
