#include "platform/paths.h"

#include "platform/text.h"

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
#include <map>
#include <sys/stat.h>

namespace qz::platform {
namespace {

enum class Entry { missing, file, directory };

Entry entry_at(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return Entry::missing;
    return S_ISDIR(status.st_mode) ? Entry::directory : Entry::file;
}

} // namespace

// A directory's names keyed on their lower-case form; names that differ in case alone keep their sorted order.
using Listing = std::multimap<std::string, std::string>;

struct DirectoryListings {
    std::map<std::string, Listing> by_directory;
    std::map<std::string, std::optional<std::string>, std::less<>> resolved_directories;
};

// The compiler library and the host library under it each hold a copy of this file, and the host opens the compiler's
// files: exported, this one pointer serves both.
[[gnu::visibility("default")]] thread_local DirectoryListings* active_listings = nullptr;

namespace {

std::vector<std::string> sorted_names_in(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Listing listing_of(const std::string& directory)
{
    Listing listing;
    for (std::string& name : sorted_names_in(directory))
        listing.emplace(lower_case(name), std::move(name));
    return listing;
}

const Listing& cached_listing(DirectoryListings& cache, const std::string& directory)
{
    auto place = cache.by_directory.find(directory);
    if (place == cache.by_directory.end())
        place = cache.by_directory.emplace(directory, listing_of(directory)).first;
    return place->second;
}

// The entry of the directory whose name equals `name` ignoring case.
std::optional<std::string> find_ignoring_case(const std::string& directory, std::string_view name, Entry wanted)
{
    std::optional<Listing> uncached;
    const Listing& listing =
        active_listings ? cached_listing(*active_listings, directory) : uncached.emplace(listing_of(directory));
    for (auto [candidate, end] = listing.equal_range(lower_case(name)); candidate != end; ++candidate)
        if (entry_at(directory + candidate->second) == wanted)
            return directory + candidate->second;
    return std::nullopt;
}

std::optional<std::string> find_in(const std::string& directory, std::string_view name, Entry wanted)
{
    if (std::string exact = directory + std::string(name); entry_at(exact) == wanted)
        return exact;
    return find_ignoring_case(directory, name, wanted);
}

// The result is empty or ends in a slash.
std::optional<std::string> resolve_directory_now(std::string_view directory)
{
    std::string path = to_slashes(directory);
    if (path.empty() || (path.ends_with('/') && entry_at(path) == Entry::directory))
        return path;
    std::string resolved = path.starts_with('/') ? "/" : "";
    for (std::string_view component : split(path, '/')) {
        auto next = find_in(resolved, component, Entry::directory);
        if (!next)
            return std::nullopt;
        resolved = *next + '/';
    }
    return resolved;
}

std::optional<std::string> resolve_directory(std::string_view directory)
{
    if (!active_listings)
        return resolve_directory_now(directory);
    auto& known = active_listings->resolved_directories;
    auto place = known.find(directory);
    if (place == known.end())
        place = known.emplace(std::string(directory), resolve_directory_now(directory)).first;
    return place->second;
}

std::string replace_all(std::string_view text, char from, char to)
{
    std::string result(text);
    std::replace(result.begin(), result.end(), from, to);
    return result;
}

// Only * and ? are special, and "*.*" also matches a name without an extension.
bool matches_wildcard(std::string_view pattern, const std::string& name)
{
    std::string escaped;
    for (char c : pattern == "*.*" ? "*" : pattern) {
        if (c == '[')
            escaped += '\\';
        escaped += c;
    }
    return ::fnmatch(escaped.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

} // namespace

ListingCache::ListingCache() : outer_(active_listings)
{
    active_listings = new DirectoryListings;
}

ListingCache::~ListingCache()
{
    delete active_listings;
    active_listings = outer_;
}

void forget_listings()
{
    if (active_listings) {
        active_listings->by_directory.clear();
        active_listings->resolved_directories.clear();
    }
}

std::string_view directory_of(std::string_view path)
{
    return path.substr(0, path.find_last_of("/\\") + 1);
}
std::string_view file_name_of(std::string_view path)
{
    return path.substr(directory_of(path).size());
}
std::string_view base_name_of(std::string_view path)
{
    return without_extension(file_name_of(path));
}

std::string_view extension_of(std::string_view path)
{
    std::string_view name = file_name_of(path);
    return name.substr(std::min(name.rfind('.'), name.size()));
}

std::string_view without_extension(std::string_view path)
{
    return path.substr(0, path.size() - extension_of(path).size());
}

bool has_extension(std::string_view path, std::string_view extension)
{
    return equal_ignoring_case(extension_of(path), extension);
}

std::string replace_extension(std::string_view path, std::string_view extension)
{
    return std::string(without_extension(path)).append(extension);
}

std::string add_default_extension(std::string_view path, std::string_view extension)
{
    return extension_of(path).empty() ? replace_extension(path, extension) : std::string(path);
}

std::string to_backslashes(std::string_view path)
{
    return replace_all(path, '/', '\\');
}
std::string to_slashes(std::string_view path)
{
    return replace_all(path, '\\', '/');
}

std::string make_dir_prefix(std::string_view directory)
{
    std::string prefix(directory);
    if (!prefix.empty() && !is_separator(prefix.back()) && prefix.back() != ':')
        prefix += '\\';
    return prefix;
}

std::optional<std::string> resolve_path(std::string_view path)
{
    std::string exact = to_slashes(path);
    if (entry_at(exact) == Entry::file)
        return exact;
    auto directory = resolve_directory(directory_of(path));
    if (!directory)
        return std::nullopt;
    // The name as written is missing already when its directory is written as the host names it.
    std::string_view name = file_name_of(path);
    return exact.size() == directory->size() + name.size() && exact.starts_with(*directory)
               ? find_ignoring_case(*directory, name, Entry::file)
               : find_in(*directory, name, Entry::file);
}

std::string resolve_new_path(std::string_view path)
{
    auto directory = resolve_directory(directory_of(path));
    return directory ? directory->append(file_name_of(path)) : to_slashes(path);
}

bool is_directory(std::string_view path)
{
    return !path.empty() && resolve_directory(path);
}

std::vector<std::string> matching_files(std::string_view pattern)
{
    std::string prefix(directory_of(pattern));
    std::string_view name_pattern = file_name_of(pattern);
    std::vector<std::string> matches;
    if (name_pattern.find_first_of("*?") == std::string_view::npos) {
        if (auto path = resolve_path(pattern))
            matches.push_back(prefix.append(file_name_of(*path)));
    } else if (auto directory = resolve_directory(prefix)) {
        for (const std::string& name : sorted_names_in(*directory))
            if (matches_wildcard(name_pattern, name) && entry_at(*directory + name) == Entry::file)
                matches.push_back(prefix + name);
    }
    return matches;
}

} // namespace qz::platform
