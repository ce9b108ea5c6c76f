// The table of source files. Headers are opened many times over, so names are found through a hash.
#include "compiler/core/base/source_position.h"

#include "compiler/core/base/state.h"
#include "platform/text.h"

#include <deque>
#include <string>
#include <unordered_map>

namespace qz {
namespace {

constexpr SourceFileId main_source_file = 1;

struct SourceFileTable {
    std::deque<std::string> names; // by id, less one; a deque does not move them
    std::unordered_map<std::string, SourceFileId> ids;
    SourceFileId current = 0;
};

SourceFileTable table;
const StateRegion table_region{table};

} // namespace

SourceFileId source_file_id(std::string_view name)
{
    auto [entry, is_new] = table.ids.try_emplace(platform::lower_case(name), source_file_count() + 1);
    if (is_new)
        table.names.emplace_back(name);
    return table.current = entry->second;
}

SourceFileId current_source_file_id()
{
    return table.current;
}

void set_current_source_file(SourceFileId file)
{
    table.current = file;
}

const char* source_file_name(SourceFileId file)
{
    return file >= 1 && file <= source_file_count() ? table.names[file - 1].c_str() : nullptr;
}

const char* source_file_name_or_default(SourceFileId file)
{
    if (const char* name = source_file_name(file))
        return name;
    return table.names.empty() ? "??" : source_file_name(main_source_file);
}

SourceFileId source_file_count()
{
    return static_cast<SourceFileId>(table.names.size());
}

void add_source_file_entry(SourceFileId file, std::string_view name)
{
    if (file <= main_source_file)
        return;
    if (file > source_file_count())
        table.names.resize(file);
    table.names[file - 1] = name;
    table.ids[platform::lower_case(name)] = file;
}

} // namespace qz
