// The list of the files that a unit has read.
#include "compiler/backend/object/dependencies.h"

#include "compiler/core/base/host.h"
#include "compiler/core/base/state.h"
#include "platform/text.h"

#include <unordered_set>
#include <vector>

namespace qz {
namespace {

struct Dependencies {
    std::vector<DependencyEntry> entries;
    std::unordered_set<std::string> folded_names;
};

Dependencies dependencies;
const StateRegion dependencies_region{dependencies};

} // namespace

void add_dependency_file(std::string_view name)
{
    if (!dependencies.folded_names.insert(platform::lower_case(name)).second)
        return;
    DependencyEntry& entry = dependencies.entries.emplace_back(DependencyEntry{std::string(name), 0});
    entry.age = host->file_age(entry.name);
    host->post_dependency(entry.name, entry.age);
}

std::span<const DependencyEntry> dependency_list()
{
    return dependencies.entries;
}

} // namespace qz
