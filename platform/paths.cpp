#include "platform/paths.h"

#include "platform/text.h"

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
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

std::optional<std::string> find_in(const std::string& directory, std::string_view name, Entry wanted)
{
    if (std::string exact = directory + std::string(name); entry_at(exact) == wanted)
        return exact;
    for (const std::string& candidate : sorted_names_in(directory))
        if (equal_ignoring_case(candidate, name) && entry_at(directory + candidate) == wanted)
            return directory + candidate;
    return std::nullopt;
}

// The result is empty or ends in a slash.
std::optional<std::string> resolve_directory(std::string_view directory)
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
    if (std::string exact = to_slashes(path); entry_at(exact) == Entry::file)
        return exact;
    auto directory = resolve_directory(directory_of(path));
    return directory ? find_in(*directory, file_name_of(path), Entry::file) : std::nullopt;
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
