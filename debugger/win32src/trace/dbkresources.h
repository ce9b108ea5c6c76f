// The kernel's localized texts: the resource library "dkloc41.dll", or the one for the user's language, read as
// data, and tables of strings that fall back to the kernel's own text for every id that the library lacks.
#pragma once

#include "platform/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::dbk {

// A resource library read as data: the image's bytes, or nothing when none was found.
struct ResourceLibrary {
    std::string path;
    std::optional<platform::Bytes> image;
};

// The names that the search tries, in order: with the extension of the language that the user's registry names for
// this program, then with the locale's three-letter abbreviation and its first two letters, and last the plain name.
std::vector<std::string> resourceDllCandidates(std::string_view registryLanguage, std::string_view localeLanguage);

// The first candidate that one of the directories holds as a readable image.
ResourceLibrary findResourceDll(std::span<const std::string> directories, std::string_view registryLanguage,
                                std::string_view localeLanguage);

// Searches once beside the kernel library and the program, with the user's settings, and keeps the result for the
// life of the module.
const ResourceLibrary& loadResourceDll();

// The string of an id in the library's string tables, at most 1023 characters; nothing when it has none.
std::optional<std::string> loadResourceString(const ResourceLibrary& library, uint32_t id);

// The texts of the ids first..last: from the library where it has them, else the built-in default of the id.
class ResStringTable {
public:
    ResStringTable(uint32_t firstId, uint32_t lastId, std::span<const char* const> defaults,
                   const ResourceLibrary* library);

    // The text of an id of the range; the empty text for another id. The first call loads the whole range.
    const char* get(uint32_t id);

private:
    uint32_t first_;
    uint32_t last_;
    std::span<const char* const> defaults_;
    const ResourceLibrary* library_;
    bool loaded_ = false;
    std::vector<std::string> texts_;
};

} // namespace qz::dbk
