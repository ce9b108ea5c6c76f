#include "platform/hive_text.h"

#include "platform/text.h"

#include <charconv>
#include <unordered_map>

namespace qz::platform::hive_text {
namespace {

// Keys nest at most this deep, as in Windows; a deeper key in a damaged file is a line that cannot be read.
constexpr size_t deepest_key = 512;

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

} // namespace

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

} // namespace qz::platform::hive_text
