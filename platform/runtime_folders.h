// Folders for this user's sockets: the debugging ports of running programs and the DDE services of the IDE. Another
// user who could plant such a folder, or a link in its place, could take the sockets' calls, so a folder is used only
// when it is this user's own and closed to everyone else; otherwise the feature that needs it is off, and the user is
// told why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::platform {

enum class OpenFolder {
    refuse,  // a folder of this user that others may enter may hold what they put there
    tighten, // such a folder is closed to the others first
};

struct RuntimeFolder {
    std::string path;    // "<XDG_RUNTIME_DIR, else /tmp>/<stem>-<user id>", made when missing
    std::string refusal; // empty when the folder can be trusted, else why not: "it is a symbolic link"
};

RuntimeFolder runtime_folder(std::string_view stem, OpenFolder open_folder);

// The path of the trusted folder, or nothing after a line on the standard error stream, once in a process for each
// stem, that names the folder, what is off (`purpose`, "debugging ports") and why.
std::optional<std::string> trusted_runtime_folder(std::string_view stem, OpenFolder open_folder,
                                                  std::string_view purpose);

} // namespace qz::platform
