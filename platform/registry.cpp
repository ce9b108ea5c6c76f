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
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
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

constexpr std::string_view header_line = "qz registry 1";

struct NamedValue {
    std::string name;
    RegistryValue value;
};

// The values of a key in the order in which they were first written, found by name ignoring case through a table of
// their positions, so that reading a hive takes time in proportion to its size. A value's home in the table is given
// by the high bits of its name's hash, so that values placed in the order of their hashes fill it from front to back.
class ValueList {
public:
    const NamedValue* find(std::string_view name) const
    {
        const Slot* slot = slot_of(name, hash(name));
        return slot && slot->position ? &values_[slot->position - 1] : nullptr;
    }
    NamedValue* find(std::string_view name) { return const_cast<NamedValue*>(std::as_const(*this).find(name)); }

    // False when a value of that name is there already.
    bool add(std::string name, RegistryValue value)
    {
        if ((values_.size() + 1) * 2 > slots_.size())
            rebuild(std::max<size_t>(16, slots_.size() * 2));
        const uint32_t name_hash = hash(name);
        Slot* slot = const_cast<Slot*>(slot_of(name, name_hash));
        if (slot->position)
            return false;
        values_.push_back({std::move(name), std::move(value)});
        *slot = {name_hash, static_cast<uint32_t>(values_.size())};
        return true;
    }

    // Takes the values of a key as a file lists them, all at once; false when a name came twice, of which the first
    // value stays.
    bool assign(std::vector<NamedValue> values)
    {
        values_ = std::move(values);
        // Hash above position in one word, so that sorting the words sorts by both.
        std::vector<uint64_t> words(values_.size());
        for (size_t i = 0; i < values_.size(); ++i)
            words[i] = uint64_t{hash(values_[i].name)} << 32 | (i + 1);
        std::sort(words.begin(), words.end());
        std::vector<Slot> entries(words.size());
        for (size_t i = 0; i < words.size(); ++i)
            entries[i] = {static_cast<uint32_t>(words[i] >> 32), static_cast<uint32_t>(words[i])};
        std::vector<bool> doubled(values_.size());
        bool any_doubled = false;
        for (size_t run = 0; run < entries.size(); ++run)
            for (size_t later = run + 1; later < entries.size() && entries[later].hash == entries[run].hash; ++later)
                if (!doubled[entries[run].position - 1] && !doubled[entries[later].position - 1] &&
                    equal_ignoring_case(values_[entries[run].position - 1].name,
                                        values_[entries[later].position - 1].name))
                    any_doubled = doubled[entries[later].position - 1] = true;
        if (any_doubled) {
            size_t kept = 0;
            for (size_t i = 0; i < values_.size(); ++i)
                if (!doubled[i])
                    values_[kept++] = std::move(values_[i]);
            values_.resize(kept);
            rebuild_from_names();
            return false;
        }
        slots_.assign(std::max<size_t>(16, std::bit_ceil(values_.size() * 2 + 1)), {});
        for (const Slot& entry : entries)
            place(entry);
        return true;
    }

    void remove(const NamedValue& doomed)
    {
        values_.erase(values_.begin() + (&doomed - values_.data()));
        rebuild_from_names();
    }

    bool empty() const { return values_.empty(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = 0; // of the value, plus one; 0 in an empty slot
    };

    static uint32_t hash(std::string_view name)
    {
        uint64_t hash = 0xcbf29ce484222325;
        for (char c : name)
            hash = (hash ^ static_cast<unsigned char>(to_lower(c))) * 0x100000001b3;
        // The last characters move the product's high bits too little: mix every bit into every other.
        hash = (hash ^ hash >> 33) * 0xff51afd7ed558ccd;
        hash = (hash ^ hash >> 33) * 0xc4ceb9fe1a85ec53;
        return static_cast<uint32_t>(hash >> 32);
    }

    size_t home(uint32_t name_hash) const { return static_cast<size_t>((uint64_t{name_hash} * slots_.size()) >> 32); }

    // The slot that holds the value of that name, else the empty one where it would go; null while there are none.
    const Slot* slot_of(std::string_view name, uint32_t name_hash) const
    {
        if (slots_.empty())
            return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t at = home(name_hash);; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot.position ||
                (slot.hash == name_hash && equal_ignoring_case(values_[slot.position - 1].name, name)))
                return &slot;
        }
    }

    void place(Slot entry)
    {
        const size_t mask = slots_.size() - 1;
        size_t at = home(entry.hash);
        while (slots_[at].position)
            at = (at + 1) & mask;
        slots_[at] = entry;
    }

    void rebuild(size_t size)
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, {});
        for (const Slot& entry : old)
            if (entry.position)
                place(entry);
    }

    void rebuild_from_names()
    {
        slots_.assign(std::max<size_t>(16, std::bit_ceil(values_.size() * 2 + 1)), {});
        for (size_t i = 0; i < values_.size(); ++i)
            place({hash(values_[i].name), static_cast<uint32_t>(i + 1)});
    }

    std::vector<NamedValue> values_;
    std::vector<Slot> slots_; // a power of two of them, at most half in use
};

struct Key {
    std::string name;
    ValueList values;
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

const Key* find_subkey(const Key& key, std::string_view name)
{
    auto found = key.subkeys.find(lower_case(name));
    return found != key.subkeys.end() ? &found->second : nullptr;
}
Key* find_subkey(Key& key, std::string_view name)
{
    return const_cast<Key*>(find_subkey(std::as_const(key), name));
}

Key& add_subkey(Key& key, std::string_view name)
{
    return key.subkeys.try_emplace(lower_case(name), Key{std::string(name), {}, {}}).first->second;
}

const Key* find_key(const Key& root, const std::vector<std::string>& parts)
{
    const Key* key = &root;
    for (size_t i = 0; key && i < parts.size(); ++i)
        key = find_subkey(*key, parts[i]);
    return key;
}
Key* find_key(Key& root, const std::vector<std::string>& parts)
{
    return const_cast<Key*>(find_key(std::as_const(root), parts));
}

// Reading and writing the text of a hive.

bool needs_escape(char c, std::string_view specials)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '%' || std::ranges::find(specials, c) != specials.end();
}

std::string escape(std::string_view text, std::string_view specials)
{
    constexpr char digits[] = "0123456789abcdef";
    // Most texts need no escape at all, and are copied whole.
    const bool plain =
        std::ranges::none_of(text, [&](char c) { return needs_escape(c, specials); }) && !text.ends_with(' ');
    if (plain)
        return std::string(text);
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
    if (text.find('%') == text.npos) {
        result.assign(text);
        return true;
    }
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

// Reads the line of one value in the current form; false when it makes no sense.
bool read_value_line(std::string_view line, NamedValue& named)
{
    size_t name_end = line.find(' '), type_end = std::min(line.find(' ', name_end + 1), line.size());
    named.name.clear();
    if (name_end == line.npos || (line.substr(0, name_end) != "@" && !unescape(line.substr(0, name_end), named.name)))
        return false;
    std::string_view type_name = line.substr(name_end + 1, type_end - name_end - 1);
    auto type = std::find_if(std::begin(type_names), std::end(type_names),
                             [&](auto& entry) { return entry.second == type_name; });
    std::string_view data = type_end < line.size() ? line.substr(type_end + 1) : "";
    return type != std::end(type_names) && parse_data(type->first, data, named.value);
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
    NamedValue value;
    return current && read_value_line(line, value) &&
           current->values.add(std::move(value.name), std::move(value.value));
}

// Reads the line of one value in the older form, which held strings only.
bool read_older_value_line(std::string_view line, NamedValue& named)
{
    size_t equals = line.find('=');
    if (equals == line.npos)
        return false;
    named = {std::string(line.substr(0, equals)), RegistryValue::of_string(std::string(line.substr(equals + 1)))};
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
    NamedValue value;
    return current && read_older_value_line(line, value) &&
           current->values.add(std::move(value.name), std::move(value.value));
}

bool is_key_line(std::string_view line)
{
    return line.starts_with('[') && line.ends_with(']');
}

// Key lines are read first and the value lines gathered by key, so that each key's list of values is made once at its
// full size; the values of a key keep the order of their lines.
void parse_hive(std::string_view text, LoadedHive& hive)
{
    Key* current = nullptr;
    bool older_form = true;
    bool first = true;
    std::vector<std::pair<Key*, std::string_view>> value_lines;
    value_lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::unordered_map<Key*, size_t> value_counts;
    Key* counted = nullptr; // the key of the last value line, whose count `count` is
    size_t* count = nullptr;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Every line that the current form writes ends, so one that does not was cut short, perhaps in mid-value.
        if (end == text.size() && !older_form) {
            hive.lost_lines = true;
            break;
        }
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (std::exchange(first, false) && line == header_line) {
            older_form = false;
            current = &hive.root;
            continue;
        }
        if (line.empty() || (!older_form && line.starts_with('#')))
            continue;
        if (!is_key_line(line) && current) {
            value_lines.emplace_back(current, line);
            if (current != counted)
                count = &value_counts[counted = current];
            ++*count;
            continue;
        }
        bool understood = older_form ? read_older_line(line, hive.root, current) : read_line(line, hive.root, current);
        hive.lost_lines |= !understood;
    }
    std::unordered_map<Key*, std::vector<NamedValue>> values;
    for (auto [key, count] : value_counts)
        values[key].reserve(count);
    Key* filling = nullptr;
    std::vector<NamedValue>* list = nullptr;
    for (auto [key, line] : value_lines) {
        if (key != filling)
            list = &values[filling = key];
        NamedValue& value = list->emplace_back();
        bool understood = older_form ? read_older_value_line(line, value) : read_value_line(line, value);
        if (!understood)
            list->pop_back();
        hive.lost_lines |= !understood;
    }
    for (auto& [key, list] : values)
        hive.lost_lines |= !key->values.assign(std::move(list));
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
