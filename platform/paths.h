// File names as Windows programs write them: either separator, any letter case. They are mapped to this host's names
// in one place, resolve_path, which stands under every file call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::platform {

constexpr bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The parts of "dir/name.ext", as views into the path.
std::string_view directory_of(std::string_view path);      // "dir/"
std::string_view file_name_of(std::string_view path);      // "name.ext"
std::string_view base_name_of(std::string_view path);      // "name"
std::string_view extension_of(std::string_view path);      // ".ext"
std::string_view without_extension(std::string_view path); // "dir/name"

bool has_extension(std::string_view path, std::string_view extension); // ignoring case
std::string replace_extension(std::string_view path, std::string_view extension);
std::string add_default_extension(std::string_view path, std::string_view extension);
std::string to_backslashes(std::string_view path);
std::string to_slashes(std::string_view path);

// The directory with a backslash behind it, unless it is empty or already ends in a separator or a colon.
std::string make_dir_prefix(std::string_view directory);

// The host's name of an existing file: the exact name, else each component matched ignoring case. Never a directory.
std::optional<std::string> resolve_path(std::string_view path);

// The host's name for a file that is about to be written: its directory is resolved, its own name stays as given.
std::string resolve_new_path(std::string_view path);

bool is_directory(std::string_view path);

struct DirectoryListings;

// While one lives, resolve_path reads each directory's names for its case-blind match once on this thread, and keeps
// what each directory name came to, rather than asking the system at every lookup: a compilation keeps one, as its
// include search probes the same folders for every header. A file that exists as written is always found; what this
// process creates or deletes through files.h drops what was kept.
class ListingCache {
public:
    ListingCache();
    ~ListingCache();
    ListingCache(const ListingCache&) = delete;
    ListingCache& operator=(const ListingCache&) = delete;

private:
    DirectoryListings* outer_;
};

void forget_listings();

// The files that a name with * and ? matches, sorted, behind the pattern's own directory text.
std::vector<std::string> matching_files(std::string_view pattern);

} // namespace qz::platform
