// The Windows drives of the product, as one folder on this host.
//
// The product root (the environment variable QZ_PRODUCT_ROOT, else $XDG_DATA_HOME/qz/drives, else
// ~/.local/share/qz/drives) holds a folder for each drive letter, so "C:\Program Files\Vestrio" is
// "<root>/c/Program Files/Vestrio". Names are matched ignoring case, as Windows matches them. A path is refused
// unless it names a drive and something below the drive's own folder, without any "..". Below the root no symbolic
// link is followed: walking stops at one, and deleting removes the link itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qz::uninstall {

std::string product_root();

// What became of a file or directory that was to be removed.
enum class Removal {
    removed,
    absent,     // it was not there, or a folder on the way was not
    refused,    // the path is not one that may be touched
    incomplete, // something stayed; errno tells why
};

// Deletes one file, or a symbolic link itself; errno tells why it failed.
Removal remove_product_file(std::string_view windows_path);

// Removes a directory when it is empty.
Removal remove_empty_product_directory(std::string_view windows_path);

// Removes a directory with everything inside it. A subdirectory that has no write permission is read-only: like a
// file it cannot be deleted, so it stays with its contents, and so does everything above it. `file_met` hears the
// name of each entry that was deleted as a file, or that stayed when deleting it as a file failed.
Removal remove_product_tree(std::string_view windows_path, const std::function<void(std::string_view)>& file_met);

// The host's name of an existing regular file under the root, reached without a link; absent otherwise.
std::optional<std::string> product_file(std::string_view windows_path);

} // namespace qz::uninstall
