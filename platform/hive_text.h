// The text of a hive file and the tree of keys and values that it holds, apart from where the file lies and who may
// change it (registry.cpp).
//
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
#pragma once

#include "platform/registry.h"
#include "platform/text.h"

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qz::platform::hive_text {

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

// The parts of a key's path; false when one is empty, the path begins with a backslash or nests too deep.
bool split_path(std::string_view path, std::vector<std::string>& parts);

const Key* find_subkey(const Key& key, std::string_view name);
Key* find_subkey(Key& key, std::string_view name);
Key& add_subkey(Key& key, std::string_view name);
const Key* find_key(const Key& root, const std::vector<std::string>& parts);
Key* find_key(Key& root, const std::vector<std::string>& parts);

// Reads a hive's text into `hive`, marking `lost_lines` when some of it makes no sense.
void parse_hive(std::string_view text, LoadedHive& hive);

// Appends the lines of the key and of everything below it, the key being at `path`.
void write_key(const Key& key, const std::string& path, std::string& text);

} // namespace qz::platform::hive_text
