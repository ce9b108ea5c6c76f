// Every walk starts at the root's descriptor and opens one name at a time below it, never following a link, so a
// link planted in a tree can neither lead a deletion out of the root nor into another part of it. No call changes
// the current directory.
#include "uninstall/product_root.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qz::uninstall {
namespace {

// Deeper trees than Windows paths can name are left alone rather than exhaust the descriptors.
constexpr int deepest_tree = 128;

class Directory {
public:
    explicit Directory(int descriptor = -1) : descriptor_(descriptor) {}
    ~Directory()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Directory(Directory&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Directory& operator=(Directory&& other) noexcept
    {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }

    int descriptor() const { return descriptor_; }
    bool is_open() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

Directory open_subdirectory(int directory, const std::string& name)
{
    return Directory(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The host parts of "C:\dir\name": {"c", "dir", "name"}; empty when the path is refused.
std::vector<std::string> host_parts(std::string_view path)
{
    if (path.size() < 3 || !platform::is_lower(platform::to_lower(path[0])) || path[1] != ':' ||
        !platform::is_separator(path[2]))
        return {};
    std::vector<std::string> parts{std::string(1, platform::to_lower(path[0]))};
    for (size_t start = 3; start <= path.size();) {
        size_t end = std::min(std::find_if(path.begin() + start, path.end(), platform::is_separator) - path.begin(),
                              static_cast<ptrdiff_t>(path.size()));
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part == ".." || part.find('\0') != part.npos)
            return {};
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
    }
    return parts.size() > 1 ? parts : std::vector<std::string>{};
}

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entry_names(int directory)
{
    std::vector<std::string> names;
    // A descriptor of its own, so that the listing starts at the beginning whatever was listed before.
    DIR* listing = ::fdopendir(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    while (dirent* entry = ::readdir(listing))
        if (std::string_view name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name);
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

struct Entry {
    std::string name;
    mode_t mode;
};

// An entry by its name on disk: the exact name, else the first that matches ignoring case.
std::optional<Entry> find_entry(int directory, const std::string& name)
{
    struct stat status;
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return Entry{name, status.st_mode};
    if (errno != ENOENT)
        return std::nullopt;
    for (std::string& entry : entry_names(directory))
        if (platform::equal_ignoring_case(entry, name) &&
            ::fstatat(directory, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            return Entry{std::move(entry), status.st_mode};
    errno = ENOENT;
    return std::nullopt;
}

// The directory that holds a path's last part, reached from the root without a link.
struct Walk {
    Removal failure = Removal::refused; // when `holder` is not open
    Directory holder;
    std::string name;      // the last part, as on disk when it exists
    std::string host_path; // the whole path on this host
    mode_t mode = 0;       // of the last part; 0 when it is absent
};

Walk walk_to(std::string_view windows_path)
{
    Walk walk;
    std::vector<std::string> parts = host_parts(windows_path);
    // A path that names no drive, or climbs out of one, is refused as a path without the right to it; without its
    // root nothing of the product can be told apart from a path gone astray, and what kept the root shut is said.
    if (parts.empty()) {
        errno = EACCES;
        return walk;
    }
    Directory directory(::open(product_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.is_open())
        return walk;
    walk.host_path = product_root();
    for (size_t i = 0; i < parts.size(); ++i) {
        std::optional<Entry> entry = find_entry(directory.descriptor(), parts[i]);
        walk.host_path.append("/").append(entry ? entry->name : parts[i]);
        if (i + 1 == parts.size()) {
            walk.name = entry ? entry->name : parts[i];
            walk.mode = entry ? entry->mode : 0;
            walk.holder = std::move(directory);
            return walk;
        }
        if (!entry) {
            walk.failure = errno == ENOENT ? Removal::absent : Removal::incomplete;
            return walk;
        }
        if (S_ISLNK(entry->mode)) {
            errno = ELOOP;
            return walk;
        }
        if (!S_ISDIR(entry->mode)) {
            errno = ENOTDIR;
            walk.failure = Removal::absent;
            return walk;
        }
        directory = open_subdirectory(directory.descriptor(), entry->name);
        if (!directory.is_open()) {
            walk.failure = Removal::incomplete;
            return walk;
        }
    }
    return walk;
}

// Deletes everything in the directory that may be deleted; true when nothing is left.
bool empty_directory(int directory, int depth, const std::function<void(std::string_view)>& file_met)
{
    if (depth > deepest_tree)
        return false;
    bool emptied = true;
    for (const std::string& name : entry_names(directory)) {
        struct stat status;
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied &= errno == ENOENT;
            continue;
        }
        if (S_ISDIR(status.st_mode) && (status.st_mode & S_IWUSR)) {
            Directory child = open_subdirectory(directory, name);
            bool child_emptied = child.is_open() && empty_directory(child.descriptor(), depth + 1, file_met);
            child = Directory();
            emptied &= child_emptied && ::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0;
        } else {
            emptied &= ::unlinkat(directory, name.c_str(), 0) == 0;
            file_met(name);
        }
    }
    return emptied;
}

} // namespace

std::string product_root()
{
    if (const char* root = std::getenv("QZ_PRODUCT_ROOT"); root && *root)
        return root;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/qz/drives";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/qz/drives";
}

Removal remove_product_file(std::string_view windows_path)
{
    Walk walk = walk_to(windows_path);
    if (!walk.holder.is_open())
        return walk.failure;
    if (::unlinkat(walk.holder.descriptor(), walk.name.c_str(), 0) == 0)
        return Removal::removed;
    return errno == ENOENT ? Removal::absent : Removal::incomplete;
}

Removal remove_empty_product_directory(std::string_view windows_path)
{
    Walk walk = walk_to(windows_path);
    if (!walk.holder.is_open())
        return walk.failure;
    if (::unlinkat(walk.holder.descriptor(), walk.name.c_str(), AT_REMOVEDIR) == 0)
        return Removal::removed;
    return errno == ENOENT ? Removal::absent : Removal::incomplete;
}

Removal remove_product_tree(std::string_view windows_path, const std::function<void(std::string_view)>& file_met)
{
    Walk walk = walk_to(windows_path);
    if (!walk.holder.is_open())
        return walk.failure;
    if (walk.mode == 0)
        return Removal::absent;
    Directory tree = S_ISDIR(walk.mode) ? open_subdirectory(walk.holder.descriptor(), walk.name) : Directory();
    if (!tree.is_open())
        return Removal::refused;
    bool emptied = empty_directory(tree.descriptor(), 0, file_met);
    tree = Directory();
    if (!emptied)
        return Removal::incomplete;
    if (::unlinkat(walk.holder.descriptor(), walk.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return Removal::removed;
    return Removal::incomplete;
}

std::optional<std::string> product_file(std::string_view windows_path)
{
    Walk walk = walk_to(windows_path);
    if (!walk.holder.is_open())
        return std::nullopt;
    if (!S_ISREG(walk.mode)) {
        // What a loader that opened the name as it stands would have met.
        errno = walk.mode == 0 ? ENOENT : S_ISDIR(walk.mode) ? EISDIR : S_ISLNK(walk.mode) ? ELOOP : EACCES;
        return std::nullopt;
    }
    return walk.host_path;
}

} // namespace qz::uninstall
