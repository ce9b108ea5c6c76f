// Keys and values as the product's installer writes them. A released component's key goes once its folder has been
// deleted as far as it can be: what stays on disk (a read-only folder, a file in use, a folder whose path leads out of
// the product's drives and is refused) is left to the user, as the shared folder is when something else still lies in
// it.
//
// A group value that the product's installer wrote is taken away once its components have been given up, so that a
// second uninstall cannot count another product's use off a shared component. A component that could not be given
// up (its count unreadable, its folder unknown) keeps the value, which then names the components still held, so
// that a later run gives up just those.
#include "uninstall/product_settings.h"

#include "platform/registry.h"
#include "uninstall/product_root.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace qz::uninstall {
namespace {

using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;
using platform::RegistryStatus;
using platform::RegistryValue;

constexpr std::string_view product_key = "Software\\Vestrio\\Kestrane";
constexpr std::string_view version_key = "Software\\Vestrio\\Kestrane\\4.0";
constexpr std::string_view shared_key = "Software\\Vestrio\\Vestrio Shared";
constexpr std::string_view help_key = "Software\\Microsoft\\Windows\\Help\\";

// The components of each group that the product may have used, in the order of their release.
struct ComponentGroup {
    std::string_view value_name;
    std::array<std::string_view, 2> components; // an empty name ends the list
};
constexpr ComponentGroup component_groups[] = {
    {"UseSharedData", {"Data", "SampleDictionary"}},
    {"UseSharedMSHelp", {"MSHelp"}},
    {"UseSharedImages", {"Image Files"}},
};

bool open(Hive hive, std::string_view path, KeyAccess access, RegistryKey& key)
{
    return platform::open_key(hive, path, access, key) == RegistryStatus::ok;
}

std::optional<std::string> read_text(const RegistryKey& key, std::string_view name)
{
    std::string text;
    if (platform::read_string(key, name, text) != RegistryStatus::ok)
        return std::nullopt;
    return text;
}

// Only a plain decimal number counts: a count that is anything else belongs to some other program.
std::optional<uint32_t> decimal_number(std::string_view text)
{
    uint32_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || text[0] == '-' || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// Deletes HKEY_CURRENT_USER\parent\name with everything below it.
bool DeleteUserKeyTree(std::string_view parent, std::string_view name)
{
    RegistryKey key;
    return open(Hive::current_user, parent, KeyAccess::write, key) &&
           platform::delete_tree(key, name) == RegistryStatus::ok;
}

// Deletes the component's folder. The help files of "MSHelp" also lose their registration with the system, also
// one that stays on disk: the component is given up all the same.
void DeleteDirectoryTree(std::string_view directory, std::string_view component)
{
    RegistryKey help;
    bool has_help_key = component == "MSHelp" && open(Hive::local_machine, help_key, KeyAccess::write, help);
    remove_product_tree(directory, [&](std::string_view file) {
        if (has_help_key)
            platform::delete_value(help, file);
    });
}

// The components of a group that the product still holds: those that its value names, separated by ";", when it
// names nothing else; otherwise (as the installer writes it) all of them.
std::vector<std::string_view> held_components(const ComponentGroup& group, std::string_view value)
{
    std::vector<std::string_view> all, named;
    for (std::string_view component : group.components)
        if (!component.empty())
            all.push_back(component);
    for (size_t start = 0; start <= value.size();) {
        size_t end = std::min(value.find(';', start), value.size());
        std::string_view name = value.substr(start, end - start);
        if (std::find(all.begin(), all.end(), name) == all.end())
            return all;
        if (std::find(named.begin(), named.end(), name) == named.end())
            named.push_back(name);
        start = end + 1;
    }
    return named;
}

// Gives up the components of one group, and takes the group's value away, or leaves in it what is still held.
void release_group(RegistryKey& groups, const ComponentGroup& group)
{
    std::string value;
    RegistryValue raw;
    if (platform::read_value(groups, group.value_name, raw) != RegistryStatus::ok)
        return;
    if (platform::read_string(groups, group.value_name, value) != RegistryStatus::ok)
        value.clear();
    std::string still_held;
    for (std::string_view component : held_components(group, value))
        if (!ReleaseSharedComponent(component))
            still_held += (still_held.empty() ? "" : ";") + std::string(component);
    if (still_held.empty())
        platform::delete_value(groups, group.value_name);
    else if (still_held != value)
        platform::write_value(groups, group.value_name, RegistryValue::of_string(still_held));
}

// With no component left, the shared key goes, and the folder of all shared components too when it is empty.
void remove_shared_key_when_unused()
{
    RegistryKey shared, vestrio;
    std::vector<std::string> components;
    if (!open(Hive::local_machine, shared_key, KeyAccess::write, shared) ||
        platform::subkey_names(shared, components) != RegistryStatus::ok || !components.empty())
        return;
    if (std::optional<std::string> directory = read_text(shared, "SharedFilesDir"))
        remove_empty_product_directory(*directory);
    if (open(Hive::local_machine, "Software\\Vestrio", KeyAccess::write, vestrio))
        platform::delete_key(vestrio, "Vestrio Shared");
}

} // namespace

bool CheckInstallAdmin()
{
    RegistryKey version, users;
    RegistryValue value;
    if (!open(Hive::local_machine, version_key, KeyAccess::read, version) ||
        platform::read_value(version, "InstallAdmin", value) != RegistryStatus::ok)
        return true;
    return open(Hive::users, ".Default", KeyAccess::write, users);
}

void RemoveProductSettings()
{
    DeleteUserKeyTree(product_key, "4.0");
    RegistryKey version, groups;
    if (open(Hive::local_machine, version_key, KeyAccess::read, version) &&
        read_text(version, "UseSharedFiles") == "TRUE" &&
        platform::open_key(version, "UnInstInfo", KeyAccess::write, groups) == RegistryStatus::ok) {
        for (const ComponentGroup& group : component_groups)
            release_group(groups, group);
    }
    remove_shared_key_when_unused();
}

bool ReleaseSharedComponent(std::string_view component)
{
    RegistryKey key, shared;
    std::string path = std::string(shared_key) + '\\' + std::string(component);
    if (!open(Hive::local_machine, path, KeyAccess::write, key))
        return true;
    std::optional<uint32_t> count = decimal_number(read_text(key, "UseCount").value_or(""));
    if (!count)
        return false;
    if (*count > 1)
        return platform::write_value(key, "UseCount", RegistryValue::of_string(std::to_string(*count - 1))) ==
               RegistryStatus::ok;
    std::optional<std::string> directory = read_text(key, "RootDir");
    if (!directory)
        return false;
    DeleteDirectoryTree(*directory, component);
    return open(Hive::local_machine, shared_key, KeyAccess::write, shared) &&
           platform::delete_key(shared, component) == RegistryStatus::ok;
}

} // namespace qz::uninstall
