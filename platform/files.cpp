#include "platform/files.h"

#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::platform {
namespace {

std::optional<struct stat> status_of(std::string_view name)
{
    struct stat status;
    if (auto path = resolve_path(name); path && ::stat(path->c_str(), &status) == 0)
        return status;
    return std::nullopt;
}

template <class Container>
std::optional<Container> read_whole(std::string_view name)
{
    FileHandle file = open_file(name);
    if (file == no_file)
        return std::nullopt;
    struct stat status;
    size_t piece = std::max<size_t>(::fstat(file, &status) == 0 ? status.st_size + 1 : 0, 4096);
    Container contents;
    int64_t count = 0;
    do {
        size_t used = contents.size();
        contents.resize(used + piece);
        count = read_some(file, contents.data() + used, piece);
        contents.resize(used + std::max<int64_t>(count, 0));
    } while (count == static_cast<int64_t>(piece));
    close_file(file);
    if (count < 0)
        return std::nullopt;
    return contents;
}

} // namespace

FileHandle open_file(std::string_view name)
{
    if (auto path = resolve_path(name))
        return ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    errno = ENOENT;
    return no_file;
}

FileHandle create_file(std::string_view name)
{
    forget_listings();
    return ::open(resolve_new_path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

FileHandle open_file_exclusively(std::string_view name, IfAbsent if_absent)
{
    std::string path = resolve_path(name).value_or(resolve_new_path(name));
    if (if_absent == IfAbsent::create)
        forget_listings();
    FileHandle file = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (if_absent == IfAbsent::create ? O_CREAT : 0), 0666);
    if (file != no_file)
        ::flock(file, LOCK_EX);
    return file;
}

FileHandle open_file_shared(std::string_view name)
{
    FileHandle file = open_file(name);
    if (file != no_file)
        ::flock(file, LOCK_SH);
    return file;
}

FileHandle create_file_unless_held(std::string_view name)
{
    forget_listings();
    FileHandle file = ::open(resolve_new_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file == no_file)
        return no_file;
    if (::flock(file, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(file, 0) != 0) {
        int error = errno;
        ::close(file);
        errno = error;
        return no_file;
    }
    return file;
}

bool close_file(FileHandle file)
{
    return ::close(file) == 0;
}

FileHandle open_regular_file(std::string_view name)
{
    auto path = resolve_path(name);
    if (!path) {
        errno = ENOENT;
        return no_file;
    }
    FileHandle file = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (file == no_file)
        return no_file;
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        errno = ENXIO;
        return no_file;
    }
    return file;
}

int64_t file_size(FileHandle file)
{
    struct stat status;
    return ::fstat(file, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

bool read_at(FileHandle file, uint64_t position, void* buffer, size_t size)
{
    for (size_t done = 0; done < size;) {
        ssize_t count =
            ::pread(file, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(position + done));
        if (count > 0)
            done += static_cast<size_t>(count);
        else if (count == 0 || errno != EINTR)
            return false;
    }
    return true;
}

int64_t read_some(FileHandle file, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t count = ::read(file, static_cast<char*>(buffer) + done, size - done);
        if (count == 0)
            break;
        if (count > 0)
            done += count;
        else if (errno != EINTR)
            return -1;
    }
    return static_cast<int64_t>(done);
}

bool write_all(FileHandle file, const void* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        ssize_t count = ::write(file, static_cast<const char*>(data) + done, size - done);
        if (count > 0)
            done += count;
        else if (count == 0 || errno != EINTR)
            return false;
    }
    return true;
}

bool seek_file(FileHandle file, uint64_t position)
{
    return ::lseek(file, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool file_exists(std::string_view name)
{
    return resolve_path(name).has_value();
}

bool is_special_file(std::string_view name)
{
    auto status = status_of(name);
    return status && !S_ISREG(status->st_mode);
}

std::optional<uint64_t> regular_file_size(std::string_view name)
{
    auto status = status_of(name);
    if (!status || !S_ISREG(status->st_mode))
        return std::nullopt;
    return static_cast<uint64_t>(status->st_size);
}

bool same_file(std::string_view a, std::string_view b)
{
    auto first = status_of(a), second = status_of(b);
    return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

std::optional<FileIdentity> file_identity(std::string_view name)
{
    auto status = status_of(name);
    if (!status)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status->st_dev), static_cast<uint64_t>(status->st_ino)};
}

bool delete_file(std::string_view name)
{
    forget_listings();
    std::string path = resolve_new_path(name);
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::unlink(path.c_str()) == 0;
}

uint32_t file_age(std::string_view name)
{
    auto status = status_of(name);
    std::tm time;
    if (!status || !::localtime_r(&status->st_mtime, &time))
        return 0;
    uint32_t years_since_1980 = std::clamp(time.tm_year - 80, 0, 127);
    uint32_t date = years_since_1980 << 9 | (time.tm_mon + 1) << 5 | time.tm_mday;
    return date << 16 | time.tm_hour << 11 | time.tm_min << 5 | time.tm_sec / 2;
}

uint32_t file_fingerprint(std::string_view name)
{
    auto status = status_of(name);
    return status ? static_cast<uint32_t>(status->st_mtim.tv_nsec ^ status->st_size ^ status->st_mtim.tv_sec << 31) : 0;
}

std::optional<Bytes> read_file(std::string_view name)
{
    return read_whole<Bytes>(name);
}
std::optional<std::string> read_text_file(std::string_view name)
{
    return read_whole<std::string>(name);
}

bool write_file(std::string_view name, ByteSpan contents)
{
    FileHandle file = create_file(name);
    if (file == no_file)
        return false;
    bool written = write_all(file, contents.data(), contents.size());
    if (close_file(file) && written)
        return true;
    delete_file(name);
    return false;
}

namespace {

// How a temporary file beside its file is named: "<file>.XXXXXX" for a setting, "<file>.partial-XXXXXX" for a tool's
// output. A tool's writer holds its temporary file locked until the file has taken its place, so that the next writer
// can tell one that a killed writer left from one that is being written.
enum class Temporary { of_setting, of_output };

constexpr size_t temporary_letters = 6;
constexpr std::string_view output_marker = ".partial-";

bool same_inode(FileHandle file, const std::string& name)
{
    struct stat opened, named;
    return ::fstat(file, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A new file beside `path`, named by it and six letters or digits, created with `mode` less the umask.
FileHandle create_temporary_beside(const std::string& path, Temporary kind, std::string& temporary, mode_t mode)
{
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::minstd_rand random(std::random_device{}() ^ ::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + std::string(kind == Temporary::of_output ? output_marker : ".");
        for (size_t i = 0; i < temporary_letters; ++i)
            temporary += letters[random() % letters.size()];
        FileHandle file = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file == no_file && errno == EEXIST)
            continue;
        if (file == no_file || kind == Temporary::of_setting)
            return file;
        // Another writer may have taken the new file for an abandoned one before it was locked.
        if (::flock(file, LOCK_EX) == 0 && same_inode(file, temporary))
            return file;
        ::close(file);
    }
    return no_file;
}

// Removes the temporary outputs beside `path` that writers which were killed left: those that nobody holds.
void remove_abandoned_outputs(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == path.npos ? "." : path.substr(0, slash + 1);
    const std::string stem = path.substr(slash == path.npos ? 0 : slash + 1) + std::string(output_marker);
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() != stem.size() + temporary_letters || !name.starts_with(stem) ||
            !std::all_of(name.begin() + stem.size(), name.end(), [](char c) { return std::isalnum(uint8_t(c)); }))
            continue;
        const std::string abandoned = (slash == path.npos ? "" : directory) + std::string(name);
        FileHandle file = ::open(abandoned.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file == no_file)
            continue;
        struct stat status;
        if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            ::flock(file, LOCK_EX | LOCK_NB) == 0 && same_inode(file, abandoned))
            ::unlink(abandoned.c_str());
        ::close(file);
    }
    ::closedir(listing);
}

// Whether the contents must be on the disk before they take the file's place, which makes them outlive a crash of the
// system and not only of the writer.
enum class Durability { on_disk, in_memory };

// Writes the contents to a temporary file beside `path` and renames it into place, before the file is closed and its
// lock let go; with `permissions` the file gets exactly those, else what the umask leaves of 0666.
bool write_beside_and_rename(const std::string& path, ByteSpan contents, std::optional<uint32_t> permissions,
                             Durability durability, Temporary kind)
{
    forget_listings();
    std::string temporary;
    FileHandle file = create_temporary_beside(path, kind, temporary, permissions ? 0600 : 0666);
    if (file == no_file)
        return false;
    bool written = write_all(file, contents.data(), contents.size()) &&
                   (!permissions || ::fchmod(file, *permissions) == 0) &&
                   (durability == Durability::in_memory || ::fsync(file) == 0);
    written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    int error = errno;
    if (!written)
        ::unlink(temporary.c_str());
    if (!close_file(file) && written) {
        error = errno;
        written = false;
    }
    errno = error;
    return written;
}

} // namespace

bool replace_file(std::string_view name, ByteSpan contents, std::optional<uint32_t> permissions)
{
    std::string path = resolve_path(name).value_or(resolve_new_path(name));
    if (!permissions) {
        struct stat status;
        permissions = ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0600;
    }
    return write_beside_and_rename(path, contents, permissions, Durability::on_disk, Temporary::of_setting);
}

bool write_output_file(std::string_view name, ByteSpan contents)
{
    std::string path = resolve_path(name).value_or(resolve_new_path(name));
    if (char* target = ::realpath(path.c_str(), nullptr)) {
        path = target;
        std::free(target);
    }
    struct stat status;
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode))
        return write_file(path, contents);
    remove_abandoned_outputs(path);
    return write_beside_and_rename(path, contents,
                                   exists ? std::optional<uint32_t>(status.st_mode & 07777) : std::nullopt,
                                   Durability::in_memory, Temporary::of_output);
}

} // namespace qz::platform
