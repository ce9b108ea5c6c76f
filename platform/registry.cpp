// Where the hive files lie, how a process keeps what it read of them, and how writers take turns; the text of a hive
// is in hive_text.h.
#include "platform/registry.h"

#include "platform/files.h"
#include "platform/hive_text.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace qz::platform {
namespace {

using namespace hive_text;

std::string& directory_override()
{
    static std::string directory;
    return directory;
}

std::string hive_file(Hive hive)
{
    constexpr const char* names[] = {"/registry", "/registry-machine", "/registry-classes", "/registry-users"};
    return registry_directory() + names[static_cast<int>(hive)];
}

std::string join_path(std::string_view parent, std::string_view child)
{
    if (child.ends_with('\\'))
        child.remove_suffix(1);
    if (parent.empty() || child.empty())
        return std::string(parent.empty() ? child : parent);
    return std::string(parent).append("\\").append(child);
}

// The files themselves.

std::optional<std::string> read_whole_file(const std::string& name)
{
    int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    std::string text;
    struct stat status;
    if (::fstat(file, &status) == 0 && status.st_size > 0)
        text.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(file, buffer, sizeof buffer)) != 0) {
        if (count > 0)
            text.append(buffer, count);
        else if (errno != EINTR)
            break;
    }
    ::close(file);
    return text;
}

// What tells one state of a hive file from another without reading it. Its times count in the steps of the system's
// clock, so two changes close together may leave the same times behind: only a file whose last change lies well
// before it was read is known by these alone; a younger one is read and compared again.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    mode_t mode = 0;

    bool operator==(const FileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && mode == other.mode &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

constexpr int settling_seconds = 2;

std::optional<FileState> state_of(const std::string& name)
{
    struct stat status;
    if (::stat(name.c_str(), &status) != 0)
        return std::nullopt;
    return FileState{status.st_dev,  status.st_ino,  status.st_size,
                     status.st_mtim, status.st_ctim, status.st_mode & 07777};
}

bool is_settled(const FileState& state)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::max(state.modified.tv_sec, state.changed.tv_sec) + settling_seconds < now.tv_sec;
}

// The last state of each hive that this process read or wrote, parsed. Readers share it; a writer copies it.
struct CachedHive {
    std::string name;
    FileState state;
    bool settled = false;
    std::string text;
    std::shared_ptr<const LoadedHive> hive;
};

struct HiveCache {
    std::mutex lock; // guards the entries, never held while a file is read or parsed
    CachedHive entries[4];
};

HiveCache& hive_cache()
{
    static HiveCache cache;
    return cache;
}

std::shared_ptr<const LoadedHive> parse_hive_text(const std::string& text, const FileState& state)
{
    auto loaded = std::make_shared<LoadedHive>();
    loaded->exists = true;
    loaded->mode = state.mode;
    parse_hive(text, *loaded);
    return loaded;
}

void remember_hive(Hive hive, CachedHive entry)
{
    HiveCache& cache = hive_cache();
    std::lock_guard guard(cache.lock);
    cache.entries[static_cast<int>(hive)] = std::move(entry);
}

// The hive as its file holds it now, parsed once for as long as the file stays the same.
std::shared_ptr<const LoadedHive> load_hive(Hive hive)
{
    const std::string name = hive_file(hive);
    const std::optional<FileState> state = state_of(name);
    if (!state)
        return std::make_shared<const LoadedHive>();
    CachedHive cached;
    {
        HiveCache& cache = hive_cache();
        std::lock_guard guard(cache.lock);
        const CachedHive& entry = cache.entries[static_cast<int>(hive)];
        if (entry.hive && entry.name == name) {
            if (entry.settled && entry.state == *state)
                return entry.hive;
            cached = entry;
        }
    }
    auto text = read_whole_file(name);
    if (!text) {
        auto unreadable = std::make_shared<LoadedHive>();
        unreadable->exists = true;
        unreadable->mode = state->mode;
        unreadable->lost_lines = true;
        return unreadable;
    }
    // The state is taken again after reading: a file changed meanwhile is not settled.
    const std::optional<FileState> after = state_of(name);
    const bool settled = after && *after == *state && is_settled(*state);
    std::shared_ptr<const LoadedHive> loaded = cached.hive && cached.text == *text && cached.hive->mode == state->mode
                                                   ? cached.hive
                                                   : parse_hive_text(*text, *state);
    remember_hive(hive, {name, *state, settled, std::move(*text), loaded});
    return loaded;
}

// Without any write permission bit a file or directory is read-only even for the superuser.
bool may_write(const std::string& name)
{
    struct stat status;
    if (::stat(name.c_str(), &status) != 0)
        return errno == ENOENT;
    return (status.st_mode & 0222) != 0 && ::access(name.c_str(), W_OK) == 0;
}

bool hive_is_writable(Hive hive)
{
    return may_write(registry_directory()) && may_write(hive_file(hive));
}

// A writer that was killed leaves its temporary file, "<hive>.XXXXXX" or "<hive>.damaged.XXXXXX", beside the hive.
// Only the holder of the writer's lock makes one, so while the lock is held every such file is abandoned.
bool is_temporary_of(std::string_view file, std::string_view hive)
{
    constexpr size_t letters = 6;
    for (std::string_view stem : {std::string(hive) + ".", std::string(hive) + ".damaged."}) {
        if (file.size() == stem.size() + letters && file.starts_with(stem) &&
            std::all_of(file.begin() + stem.size(), file.end(),
                        [](char c) { return is_digit(c) || is_lower(c) || is_upper(c); }))
            return true;
    }
    return false;
}

void remove_abandoned_files(const std::string& hive)
{
    const std::string_view hive_name = std::string_view(hive).substr(hive.rfind('/') + 1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(registry_directory(), error))
        if (is_temporary_of(entry.path().filename().native(), hive_name) && entry.is_regular_file(error))
            ::unlink(entry.path().c_str());
}

// Holds the hive's lock file against other writers, in this process or another.
class WriterLock {
public:
    explicit WriterLock(const std::string& hive)
        : file_(::open((hive + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // A writer holds the lock for one edit only, so a lock held for long belongs to a stuck program. While the
        // hive keeps changing, its writers are not stuck, however many wait in turn.
        using Clock = std::chrono::steady_clock;
        constexpr auto stuck_after = std::chrono::seconds(10);
        auto give_up = Clock::now() + stuck_after;
        std::optional<FileState> seen = state_of(hive);
        while (file_ >= 0 && !held_ && Clock::now() < give_up) {
            held_ = ::flock(file_, LOCK_EX | LOCK_NB) == 0;
            if (held_)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (std::optional<FileState> now = state_of(hive); now != seen) {
                seen = now;
                give_up = Clock::now() + stuck_after;
            }
        }
    }
    ~WriterLock()
    {
        if (file_ >= 0)
            ::close(file_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool held() const { return held_; }

private:
    int file_;
    bool held_ = false;
};

// Reads the hive under the writer's lock, lets `edit` change it and writes it back when it says it changed.
template <class Edit>
RegistryStatus change_hive(Hive hive, Edit edit)
{
    std::error_code ignored;
    std::filesystem::create_directories(registry_directory(), ignored);
    if (!hive_is_writable(hive))
        return RegistryStatus::access_denied;
    std::string name = hive_file(hive);
    WriterLock lock(name);
    if (!lock.held())
        return RegistryStatus::access_denied;
    remove_abandoned_files(name);
    LoadedHive loaded = *load_hive(hive);
    bool changed = false;
    if (RegistryStatus status = edit(loaded.root, changed); status != RegistryStatus::ok || !changed)
        return status;
    if (loaded.lost_lines) {
        auto old_text = read_whole_file(name);
        if (!old_text || !replace_file(name + ".damaged", as_bytes(*old_text), loaded.mode))
            return RegistryStatus::access_denied;
    }
    std::string text = std::string(header_line) + '\n';
    write_key(loaded.root, "", text);
    if (!replace_file(name, as_bytes(text), loaded.mode))
        return RegistryStatus::access_denied;
    // The next call here finds what was written without reading it again, unless another program changes it.
    if (const std::optional<FileState> state = state_of(name)) {
        loaded.exists = true;
        loaded.mode = state->mode;
        loaded.lost_lines = false;
        remember_hive(hive,
                      {name, *state, false, std::move(text), std::make_shared<const LoadedHive>(std::move(loaded))});
    }
    return RegistryStatus::ok;
}

// Calls `use` with the key that the open key names, read from the hive as it is now.
template <class Use>
RegistryStatus with_key(const RegistryKey& key, Use use)
{
    std::vector<std::string> parts;
    if (!split_path(key.path, parts))
        return RegistryStatus::bad_data;
    std::shared_ptr<const LoadedHive> loaded = load_hive(key.hive);
    const Key* found = find_key(loaded->root, parts);
    return found ? use(*found) : RegistryStatus::not_found;
}

// Calls `edit` with the key that the open key names, under the writer's lock.
template <class Edit>
RegistryStatus change_key(const RegistryKey& key, Edit edit)
{
    std::vector<std::string> parts;
    if (key.access != KeyAccess::write)
        return RegistryStatus::access_denied;
    if (!split_path(key.path, parts))
        return RegistryStatus::bad_data;
    return change_hive(key.hive, [&](Key& root, bool& changed) {
        Key* found = find_key(root, parts);
        return found ? edit(*found, changed) : RegistryStatus::not_found;
    });
}

// Removes the key at the path below the parent; `whole_tree` also removes a key that has subkeys.
RegistryStatus remove_key(const RegistryKey& parent, std::string_view path, bool whole_tree)
{
    std::vector<std::string> parts;
    if (!split_path(path, parts) || parts.empty())
        return RegistryStatus::bad_data;
    std::string name = parts.back();
    parts.pop_back();
    return change_key(parent, [&](Key& key, bool& changed) {
        Key* holder = find_key(key, parts);
        Key* doomed = holder ? find_subkey(*holder, name) : nullptr;
        if (!doomed)
            return RegistryStatus::not_found;
        if (!whole_tree && !doomed->subkeys.empty())
            return RegistryStatus::access_denied;
        holder->subkeys.erase(lower_case(name));
        changed = true;
        return RegistryStatus::ok;
    });
}

} // namespace

RegistryValue RegistryValue::of_string(std::string text)
{
    return {ValueType::string, std::move(text), {}, 0, {}};
}
RegistryValue RegistryValue::of_expandable_string(std::string text)
{
    return {ValueType::expandable_string, std::move(text), {}, 0, {}};
}
RegistryValue RegistryValue::of_multi_string(std::vector<std::string> strings)
{
    return {ValueType::multi_string, {}, std::move(strings), 0, {}};
}
RegistryValue RegistryValue::of_number(uint32_t number)
{
    return {ValueType::number, {}, {}, number, {}};
}
RegistryValue RegistryValue::of_binary(Bytes binary)
{
    return {ValueType::binary, {}, {}, 0, std::move(binary)};
}

std::string registry_directory()
{
    if (!directory_override().empty())
        return directory_override();
    if (const char* directory = std::getenv("XDG_CONFIG_HOME"); directory && *directory)
        return std::string(directory) + "/qz";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/qz";
}

void set_registry_directory(std::string directory)
{
    directory_override() = std::move(directory);
}

RegistryStatus open_key(Hive hive, std::string_view path, KeyAccess access, RegistryKey& key)
{
    return open_key(RegistryKey{hive, "", KeyAccess::read}, path, access, key);
}

RegistryStatus open_key(const RegistryKey& parent, std::string_view path, KeyAccess access, RegistryKey& key)
{
    RegistryKey wanted{parent.hive, join_path(parent.path, path), access};
    RegistryStatus status = with_key(wanted, [](const Key&) { return RegistryStatus::ok; });
    if (status == RegistryStatus::ok && access == KeyAccess::write && !hive_is_writable(parent.hive))
        status = RegistryStatus::access_denied;
    if (status == RegistryStatus::ok)
        key = std::move(wanted);
    return status;
}

RegistryStatus create_key(Hive hive, std::string_view path, RegistryKey& key)
{
    return create_key(RegistryKey{hive, "", KeyAccess::write}, path, key);
}

RegistryStatus create_key(const RegistryKey& parent, std::string_view path, RegistryKey& key)
{
    RegistryKey wanted{parent.hive, join_path(parent.path, path), KeyAccess::write};
    std::vector<std::string> parts;
    if (!split_path(wanted.path, parts))
        return RegistryStatus::bad_data;
    RegistryStatus status = change_hive(parent.hive, [&](Key& root, bool& changed) {
        Key* key = &root;
        for (const std::string& part : parts) {
            changed |= !find_subkey(*key, part);
            key = &add_subkey(*key, part);
        }
        return RegistryStatus::ok;
    });
    if (status == RegistryStatus::ok)
        key = std::move(wanted);
    return status;
}

RegistryStatus read_value(const RegistryKey& key, std::string_view name, RegistryValue& value)
{
    return with_key(key, [&](const Key& found) {
        const NamedValue* named = found.values.find(name);
        if (!named)
            return RegistryStatus::not_found;
        value = named->value;
        return RegistryStatus::ok;
    });
}

RegistryStatus read_string(const RegistryKey& key, std::string_view name, std::string& text)
{
    RegistryValue value;
    RegistryStatus status = read_value(key, name, value);
    if (status == RegistryStatus::ok && value.type != ValueType::string && value.type != ValueType::expandable_string)
        return RegistryStatus::bad_data;
    if (status == RegistryStatus::ok)
        text = std::move(value.text);
    return status;
}

RegistryStatus write_value(const RegistryKey& key, std::string_view name, const RegistryValue& value)
{
    if (value.type == ValueType::multi_string &&
        std::any_of(value.strings.begin(), value.strings.end(), [](auto& string) { return string.empty(); }))
        return RegistryStatus::bad_data;
    return change_key(key, [&](Key& found, bool& changed) {
        changed = true;
        if (NamedValue* named = found.values.find(name))
            named->value = value;
        else
            found.values.add(std::string(name), value);
        return RegistryStatus::ok;
    });
}

RegistryStatus delete_value(const RegistryKey& key, std::string_view name)
{
    return change_key(key, [&](Key& found, bool& changed) {
        const NamedValue* named = found.values.find(name);
        if (!named)
            return RegistryStatus::not_found;
        found.values.remove(*named);
        changed = true;
        return RegistryStatus::ok;
    });
}

RegistryStatus delete_key(const RegistryKey& parent, std::string_view path)
{
    return remove_key(parent, path, false);
}

RegistryStatus delete_tree(const RegistryKey& parent, std::string_view path)
{
    return remove_key(parent, path, true);
}

RegistryStatus subkey_names(const RegistryKey& key, std::vector<std::string>& names)
{
    return with_key(key, [&](const Key& found) {
        names.clear();
        for (const auto& [lower, subkey] : found.subkeys)
            names.push_back(subkey.name);
        return RegistryStatus::ok;
    });
}

RegistryStatus value_names(const RegistryKey& key, std::vector<std::string>& names)
{
    return with_key(key, [&](const Key& found) {
        names.clear();
        for (const NamedValue& value : found.values)
            names.push_back(value.name);
        return RegistryStatus::ok;
    });
}

} // namespace qz::platform
