// Keys and values as the product's installer writes them. A released component's key goes once its folder has been
// deleted as far as it can be: what stays on disk (a read-only folder, a file in use) is left to the user, as the
// shared folder is when something else still lies in it. A folder whose path is refused is not touched, and neither
// is its key.
#include "uninstall/product_settings.h"

#include "platform/registry.h"
#include "uninstall/product_root.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>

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

// Deletes the component's folder. The help files of "MSHelp" also lose their registration with the system.
Removal DeleteDirectoryTree(std::string_view directory, std::string_view component)
{
    RegistryKey help;
    bool has_help_key = component == "MSHelp" && open(Hive::local_machine, help_key, KeyAccess::write, help);
    return remove_product_tree(directory, [&](std::string_view file) {
        if (has_help_key)
            platform::delete_value(help, file);
    });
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
        for (const ComponentGroup& group : component_groups) {
            RegistryValue used;
            if (platform::read_value(groups, group.value_name, used) != RegistryStatus::ok)
                continue;
            // The product gives up each use once: a second uninstall must not count it off again.
            if (platform::delete_value(groups, group.value_name) != RegistryStatus::ok)
                continue;
            for (std::string_view component : group.components)
                if (!component.empty())
                    ReleaseSharedComponent(component);
        }
    }
    remove_shared_key_when_unused();
}

void ReleaseSharedComponent(std::string_view component)
{
    RegistryKey key, shared;
    std::string path = std::string(shared_key) + '\\' + std::string(component);
    if (!open(Hive::local_machine, path, KeyAccess::write, key))
        return;
    std::optional<uint32_t> count = decimal_number(read_text(key, "UseCount").value_or(""));
    if (!count)
        return;
    if (*count > 1) {
        platform::write_value(key, "UseCount", RegistryValue::of_string(std::to_string(*count - 1)));
        return;
    }
    std::optional<std::string> directory = read_text(key, "RootDir");
    if (directory && DeleteDirectoryTree(*directory, component) != Removal::refused &&
        open(Hive::local_machine, shared_key, KeyAccess::write, shared))
        platform::delete_key(shared, component);
}

} // namespace qz::uninstall
