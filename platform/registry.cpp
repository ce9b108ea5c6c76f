// A hive file holds one line for each key and one for each value below it:
//
//     qz registry 1
//     [Software\Vestrio\Locales]
//     @ string DEU
//     Flags number 12
//     Path expand %25HOME%25/bin
//     Names multi first second
//     Key binary 0a0b0c
//
// A value line is its name ("@" for the unnamed value), its type and its data. Bytes below 32, "%" and whatever would
// end a token are written as "%" and two hexadecimal digits. A file without the first line is in the older form that
// held only strings, "name=value" under "[key]" lines; it is read as such and rewritten in the new form once changed.
#include "platform/registry.h"

#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qz::platform {
namespace {

constexpr std::string_view header_line = "qz registry 1";

struct NamedValue {
    std::string name;
    RegistryValue value;
};

struct Key {
    std::string name;
    std::vector<NamedValue> values;
    std::map<std::string, Key> subkeys; // by the name in lower case: no two alike ignoring case, in their order
};

struct LoadedHive {
    Key root;
    bool lost_lines = false; // some of the file could not be read
    bool exists = false;
    mode_t mode = 0600;
};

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

// Keys nest at most this deep, as in Windows; a deeper key in a damaged file is a line that cannot be read.
constexpr size_t deepest_key = 512;

// The parts of a key's path; false when one is empty, the path begins with a backslash or nests too deep.
bool split_path(std::string_view path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.ends_with('\\'))
        path.remove_suffix(1);
    if (path.empty())
        return true;
    for (size_t start = 0;;) {
        size_t end = std::min(path.find('\\', start), path.size());
        if (end == start || parts.size() == deepest_key)
            return false;
        parts.emplace_back(path.substr(start, end - start));
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

std::string join_path(std::string_view parent, std::string_view child)
{
    if (child.ends_with('\\'))
        child.remove_suffix(1);
    if (parent.empty() || child.empty())
        return std::string(parent.empty() ? child : parent);
    return std::string(parent).append("\\").append(child);
}

Key* find_subkey(Key& key, std::string_view name)
{
    auto found = key.subkeys.find(lower_case(name));
    return found != key.subkeys.end() ? &found->second : nullptr;
}

Key& add_subkey(Key& key, std::string_view name)
{
    return key.subkeys.try_emplace(lower_case(name), Key{std::string(name), {}, {}}).first->second;
}

Key* find_key(Key& root, const std::vector<std::string>& parts)
{
    Key* key = &root;
    for (size_t i = 0; key && i < parts.size(); ++i)
        key = find_subkey(*key, parts[i]);
    return key;
}

NamedValue* find_value(Key& key, std::string_view name)
{
    for (NamedValue& value : key.values)
        if (equal_ignoring_case(value.name, name))
            return &value;
    return nullptr;
}

// Reading and writing the text of a hive.

bool needs_escape(char c, std::string_view specials)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '%' || specials.find(c) != specials.npos;
}

std::string escape(std::string_view text, std::string_view specials)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // A blank at the end of a line would not survive many editors.
        if (needs_escape(text[i], specials) || (byte == ' ' && i + 1 == text.size()))
            result.append({'%', digits[byte >> 4], digits[byte & 15]});
        else
            result += text[i];
    }
    return result;
}

int hex_digit(char c)
{
    if (is_digit(c))
        return c - '0';
    c = to_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool unescape(std::string_view text, std::string& result)
{
    result.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1, low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low < 0)
            return false;
        result += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

constexpr std::pair<ValueType, std::string_view> type_names[] = {{ValueType::string, "string"},
                                                                 {ValueType::expandable_string, "expand"},
                                                                 {ValueType::binary, "binary"},
                                                                 {ValueType::number, "number"},
                                                                 {ValueType::multi_string, "multi"}};

std::string data_text(const RegistryValue& value)
{
    switch (value.type) {
    case ValueType::string:
    case ValueType::expandable_string: return escape(value.text, "");
    case ValueType::multi_string: {
        std::string text;
        for (const std::string& string : value.strings)
            text.append(text.empty() ? "" : " ").append(escape(string, " "));
        return text;
    }
    case ValueType::number: return std::to_string(value.number);
    case ValueType::binary: {
        constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (uint8_t byte : value.binary)
            text.append({digits[byte >> 4], digits[byte & 15]});
        return text;
    }
    }
    return {};
}

bool parse_data(ValueType type, std::string_view text, RegistryValue& value)
{
    value = RegistryValue{};
    value.type = type;
    switch (type) {
    case ValueType::string:
    case ValueType::expandable_string: return unescape(text, value.text);
    case ValueType::multi_string:
        for (std::string_view piece : split(text, ' '))
            if (!unescape(piece, value.strings.emplace_back()) || value.strings.back().empty())
                return false;
        return text.find("  ") == text.npos && !text.starts_with(' ') && !text.ends_with(' ');
    case ValueType::number: {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value.number);
        return error == std::errc{} && end == text.data() + text.size() && !text.empty();
    }
    case ValueType::binary:
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
            if (high < 0 || low < 0)
                return false;
            value.binary.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        return text.size() % 2 == 0;
    }
    return false;
}

void write_key(const Key& key, const std::string& path, std::string& text)
{
    // A key without values is written too when nothing below it would make it again.
    if (!key.values.empty() || (key.subkeys.empty() && !path.empty()))
        text.append("[").append(path).append("]\n");
    for (const NamedValue& value : key.values) {
        std::string_view type = std::find_if(std::begin(type_names), std::end(type_names), [&](auto& entry) {
                                    return entry.first == value.value.type;
                                })->second;
        text.append(value.name.empty() ? "@" : escape(value.name, " @[#")).append(" ").append(type);
        if (std::string data = data_text(value.value); !data.empty())
            text.append(" ").append(data);
        text += '\n';
    }
    for (const auto& [lower, subkey] : key.subkeys)
        write_key(subkey, path.empty() ? escape(subkey.name, "") : path + '\\' + escape(subkey.name, ""), text);
}

// Reads one line of the current form into the hive; false when it makes no sense.
bool read_line(std::string_view line, Key& root, Key*& current)
{
    if (line.starts_with('[') && line.ends_with(']')) {
        std::vector<std::string> parts;
        current = nullptr;
        if (!split_path(line.substr(1, line.size() - 2), parts))
            return false;
        Key* key = &root;
        for (std::string& part : parts) {
            std::string name;
            if (!unescape(part, name) || name.empty() || name.find('\\') != name.npos)
                return false;
            key = &add_subkey(*key, name);
        }
        current = key;
        return true;
    }
    size_t name_end = line.find(' '), type_end = std::min(line.find(' ', name_end + 1), line.size());
    std::string name;
    if (!current || name_end == line.npos ||
        (line.substr(0, name_end) != "@" && !unescape(line.substr(0, name_end), name)))
        return false;
    std::string_view type_name = line.substr(name_end + 1, type_end - name_end - 1);
    auto type = std::find_if(std::begin(type_names), std::end(type_names),
                             [&](auto& entry) { return entry.second == type_name; });
    RegistryValue value;
    std::string_view data = type_end < line.size() ? line.substr(type_end + 1) : "";
    if (type == std::end(type_names) || !parse_data(type->first, data, value) || find_value(*current, name))
        return false;
    current->values.push_back({name, std::move(value)});
    return true;
}

// Reads one line of the older form, which held strings only.
bool read_older_line(std::string_view line, Key& root, Key*& current)
{
    if (line.starts_with('[') && line.ends_with(']')) {
        std::vector<std::string> parts;
        current = nullptr;
        if (!split_path(line.substr(1, line.size() - 2), parts))
            return false;
        current = &root;
        for (const std::string& part : parts)
            current = &add_subkey(*current, part);
        return true;
    }
    size_t equals = line.find('=');
    if (!current || equals == line.npos || find_value(*current, line.substr(0, equals)))
        return false;
    current->values.push_back(
        {std::string(line.substr(0, equals)), RegistryValue::of_string(std::string(line.substr(equals + 1)))});
    return true;
}

void parse_hive(std::string_view text, LoadedHive& hive)
{
    Key* current = nullptr;
    bool older_form = true;
    bool first = true;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (std::exchange(first, false) && line == header_line) {
            older_form = false;
            current = &hive.root;
            continue;
        }
        if (line.empty() || (!older_form && line.starts_with('#')))
            continue;
        bool understood = older_form ? read_older_line(line, hive.root, current) : read_line(line, hive.root, current);
        hive.lost_lines |= !understood;
    }
}

// The files themselves.

std::optional<std::string> read_whole_file(const std::string& name)
{
    int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    std::string text;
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

LoadedHive load_hive(Hive hive)
{
    LoadedHive loaded;
    std::string name = hive_file(hive);
    struct stat status;
    if (::stat(name.c_str(), &status) != 0)
        return loaded;
    loaded.exists = true;
    loaded.mode = status.st_mode & 07777;
    if (auto text = read_whole_file(name))
        parse_hive(*text, loaded);
    else
        loaded.lost_lines = true;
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

// Holds the hive's lock file against other writers, in this process or another.
class WriterLock {
public:
    explicit WriterLock(const std::string& hive)
        : file_(::open((hive + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        // A writer holds the lock for one edit only, so a lock held for long belongs to a stuck program.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (file_ >= 0 && !held_ && std::chrono::steady_clock::now() < give_up) {
            held_ = ::flock(file_, LOCK_EX | LOCK_NB) == 0;
            if (!held_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    LoadedHive loaded = load_hive(hive);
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
    return replace_file(name, as_bytes(text), loaded.mode) ? RegistryStatus::ok : RegistryStatus::access_denied;
}

// Calls `use` with the key that the open key names, read from the hive as it is now.
template <class Use>
RegistryStatus with_key(const RegistryKey& key, Use use)
{
    std::vector<std::string> parts;
    if (!split_path(key.path, parts))
        return RegistryStatus::bad_data;
    LoadedHive loaded = load_hive(key.hive);
    Key* found = find_key(loaded.root, parts);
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
    RegistryStatus status = with_key(wanted, [](Key&) { return RegistryStatus::ok; });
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
    return with_key(key, [&](Key& found) {
        NamedValue* named = find_value(found, name);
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
        if (NamedValue* named = find_value(found, name))
            named->value = value;
        else
            found.values.push_back({std::string(name), value});
        return RegistryStatus::ok;
    });
}

RegistryStatus delete_value(const RegistryKey& key, std::string_view name)
{
    return change_key(key, [&](Key& found, bool& changed) {
        NamedValue* named = find_value(found, name);
        if (!named)
            return RegistryStatus::not_found;
        found.values.erase(found.values.begin() + (named - found.values.data()));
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
    return with_key(key, [&](Key& found) {
        names.clear();
        for (const auto& [lower, subkey] : found.subkeys)
            names.push_back(subkey.name);
        return RegistryStatus::ok;
    });
}

RegistryStatus value_names(const RegistryKey& key, std::vector<std::string>& names)
{
    return with_key(key, [&](Key& found) {
        names.clear();
        for (const NamedValue& value : found.values)
            names.push_back(value.name);
        return RegistryStatus::ok;
    });
}

} // namespace qz::platform
