// The registry: named keys in a tree, each with typed values, as Windows programs keep their settings.
//
// Each hive is one text file in the registry directory ($XDG_CONFIG_HOME/qz, else ~/.config/qz): "registry" for the
// current user, "registry-machine", "registry-classes" and "registry-users" for the others. A key is named by its
// path below the hive, parts separated by backslashes ("Software\Vestrio\Locales"); a trailing backslash is ignored,
// and the empty path is the hive itself. Key and value names keep their letter case but are compared ignoring it
// (ASCII); the empty value name is the key's unnamed value.
//
// Every call looks at the file anew, so a change by another program shows at once; a process parses each state of a
// hive once, in time in proportion to its size, and shares it between its threads. A change edits and writes the
// whole hive under a lock that keeps out a second writer, into a temporary file that then replaces the hive, so a
// reader sees the old hive or the new one and never a mixture; the writer removes the temporary files that killed
// writers left. A damaged file reads as what can be read of it (a last line without its line end counts as damage);
// when a caller then changes the hive, the damaged file is first kept beside it as "<hive>.damaged". A hive file or
// directory that has no write permission bit is read-only, for every user.
#pragma once

#include "platform/bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::platform {

enum class Hive { current_user, local_machine, classes_root, users };

// The outcome of a call, numbered as Windows numbers its error codes.
enum class RegistryStatus : uint32_t {
    ok = 0,
    not_found = 2,     // the key or value is absent
    access_denied = 5, // read-only hive or key, a key with subkeys deleted alone, another writer holds the lock
    bad_data = 13,     // a malformed path or name, a value of another type, a multi-string with an empty string
};

enum class ValueType : uint32_t { string = 1, expandable_string = 2, binary = 3, number = 4, multi_string = 7 };

struct RegistryValue {
    ValueType type = ValueType::string;
    std::string text;                 // string, expandable string
    std::vector<std::string> strings; // multi-string: none of them empty
    uint32_t number = 0;              // number
    Bytes binary;                     // binary

    static RegistryValue of_string(std::string text);
    static RegistryValue of_expandable_string(std::string text);
    static RegistryValue of_multi_string(std::vector<std::string> strings);
    static RegistryValue of_number(uint32_t number);
    static RegistryValue of_binary(Bytes binary);

    bool operator==(const RegistryValue&) const = default;
};

enum class KeyAccess { read, write };

// An open key names the key; it holds no file open. Calls through it fail with not_found once the key is deleted.
struct RegistryKey {
    Hive hive = Hive::current_user;
    std::string path;
    KeyAccess access = KeyAccess::read;
};

// The directory of the hive files. A test points it elsewhere; an empty name returns to the default.
std::string registry_directory();
void set_registry_directory(std::string directory);

// Opens an existing key; with write access it fails with access_denied when the hive is read-only.
RegistryStatus open_key(Hive hive, std::string_view path, KeyAccess access, RegistryKey& key);
RegistryStatus open_key(const RegistryKey& parent, std::string_view path, KeyAccess access, RegistryKey& key);

// Opens a key for writing, first making it and every missing key above it.
RegistryStatus create_key(Hive hive, std::string_view path, RegistryKey& key);
RegistryStatus create_key(const RegistryKey& parent, std::string_view path, RegistryKey& key);

RegistryStatus read_value(const RegistryKey& key, std::string_view name, RegistryValue& value);

// Reads a string or expandable string; a value of another type is bad_data.
RegistryStatus read_string(const RegistryKey& key, std::string_view name, std::string& text);

// Adds the value or replaces it, type and all. The key needs write access.
RegistryStatus write_value(const RegistryKey& key, std::string_view name, const RegistryValue& value);
RegistryStatus delete_value(const RegistryKey& key, std::string_view name);

// Deletes the key at the path below the parent, with its values; a key that has subkeys stays, with access_denied.
RegistryStatus delete_key(const RegistryKey& parent, std::string_view path);

// Deletes the key at the path below the parent with everything beneath it.
RegistryStatus delete_tree(const RegistryKey& parent, std::string_view path);

// Subkeys in the order of their names ignoring case; values in the order in which they were first written.
RegistryStatus subkey_names(const RegistryKey& key, std::vector<std::string>& names);
RegistryStatus value_names(const RegistryKey& key, std::vector<std::string>& names);

} // namespace qz::platform
