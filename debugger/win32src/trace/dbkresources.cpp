// Reading string tables out of a resource library's image.
//
// The strings of an image sit in its resource tree under type 6: the entry named n + 1 holds the block of ids 16n to
// 16n + 15, each a 16-bit length and that many UTF-16 units. Every offset and length of the tree comes from the file,
// so each is checked against the image before it is followed.
#include "debugger/win32src/trace/dbkresources.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_settings.h"
#include "support/pe_format.h"

#include <algorithm>
#include <cstddef>

namespace qz::dbk {
namespace {

using platform::ByteReader;
using platform::ByteSpan;

constexpr const char* resourceDllName = "dkloc41.dll";
constexpr uint32_t stringResourceType = 6;
constexpr size_t maximumResourceString = 1023;
constexpr size_t maximumRegistryLanguage = 4; // five bytes with the terminator
constexpr uint32_t resourceDirectoryIndex = 2;
constexpr uint32_t subdirectoryBit = 0x80000000;

struct Section {
    uint32_t rva;
    uint32_t size;
    uint32_t file_offset;
    uint32_t file_size;
};

// The image's sections and the place of its resource tree, or nothing for bytes that are no image.
struct ImageMap {
    std::vector<Section> sections;
    uint32_t resource_rva = 0;

    std::optional<size_t> file_offset(uint32_t rva, uint32_t length) const
    {
        for (const Section& section : sections) {
            uint32_t extent = std::min(section.size, section.file_size);
            if (rva >= section.rva && rva - section.rva <= extent && extent - (rva - section.rva) >= length)
                return size_t{section.file_offset} + (rva - section.rva);
        }
        return std::nullopt;
    }
};

std::optional<ImageMap> map_image(ByteSpan image)
{
    ByteReader reader(image);
    if (reader.u16() != pe::dos_signature)
        return std::nullopt;
    reader.seek(offsetof(pe::DosHeader, headers_offset));
    uint32_t headers = reader.u32();
    reader.seek(headers);
    if (reader.u32() != pe::pe_signature)
        return std::nullopt;
    reader.skip(2);
    uint16_t section_count = reader.u16();
    reader.skip(12);
    uint16_t optional_size = reader.u16();
    reader.skip(2);
    size_t optional_start = reader.position();
    reader.seek(optional_start + 92);
    uint32_t directory_count = reader.u32();
    ImageMap map;
    if (directory_count > resourceDirectoryIndex) {
        reader.skip(8 * resourceDirectoryIndex);
        map.resource_rva = reader.u32();
    }
    reader.seek(optional_start + optional_size);
    for (uint16_t i = 0; i < section_count && reader.ok(); ++i) {
        reader.skip(8);
        Section section;
        section.size = reader.u32();
        section.rva = reader.u32();
        section.file_size = reader.u32();
        section.file_offset = reader.u32();
        reader.skip(16);
        if (section.file_offset <= image.size())
            section.file_size =
                std::min<uint32_t>(section.file_size, static_cast<uint32_t>(image.size() - section.file_offset));
        else
            section.file_size = 0;
        map.sections.push_back(section);
    }
    if (!reader.ok() || map.resource_rva == 0)
        return std::nullopt;
    return map;
}

// The entry of a directory of the resource tree with the given id: its offset from the tree's start.
std::optional<uint32_t> find_entry(ByteSpan image, const ImageMap& map, uint32_t directory, std::optional<uint32_t> id)
{
    std::optional<size_t> place = map.file_offset(map.resource_rva + directory, 16);
    if (!place)
        return std::nullopt;
    ByteReader reader(image);
    reader.seek(*place + 12);
    uint32_t count = uint32_t{reader.u16()} + reader.u16();
    for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        uint32_t name = reader.u32();
        uint32_t offset = reader.u32();
        if (!id || name == *id)
            return offset;
    }
    return std::nullopt;
}

// The bytes of the block of strings that holds `id`.
std::optional<ByteSpan> string_block(ByteSpan image, uint32_t id)
{
    std::optional<ImageMap> map = map_image(image);
    if (!map)
        return std::nullopt;
    std::optional<uint32_t> type = find_entry(image, *map, 0, stringResourceType);
    if (!type || (*type & subdirectoryBit) == 0)
        return std::nullopt;
    std::optional<uint32_t> block = find_entry(image, *map, *type & ~subdirectoryBit, (id >> 4) + 1);
    if (!block || (*block & subdirectoryBit) == 0)
        return std::nullopt;
    std::optional<uint32_t> language = find_entry(image, *map, *block & ~subdirectoryBit, std::nullopt);
    if (!language || (*language & subdirectoryBit) != 0)
        return std::nullopt;
    std::optional<size_t> entry = map->file_offset(map->resource_rva + *language, 16);
    if (!entry)
        return std::nullopt;
    ByteReader reader(image);
    reader.seek(*entry);
    uint32_t data_rva = reader.u32();
    uint32_t data_size = reader.u32();
    std::optional<size_t> data = map->file_offset(data_rva, data_size);
    if (!reader.ok() || !data)
        return std::nullopt;
    return image.subspan(*data, data_size);
}

} // namespace

std::vector<std::string> resourceDllCandidates(std::string_view registryLanguage, std::string_view localeLanguage)
{
    std::vector<std::string> names;
    registryLanguage = registryLanguage.substr(0, maximumRegistryLanguage);
    if (!registryLanguage.empty())
        names.push_back(platform::replace_extension(resourceDllName, "." + std::string(registryLanguage)));
    if (!localeLanguage.empty()) {
        names.push_back(platform::replace_extension(resourceDllName, "." + std::string(localeLanguage)));
        if (localeLanguage.size() > 2)
            names.push_back(
                platform::replace_extension(resourceDllName, "." + std::string(localeLanguage.substr(0, 2))));
    }
    names.emplace_back(resourceDllName);
    return names;
}

ResourceLibrary findResourceDll(std::span<const std::string> directories, std::string_view registryLanguage,
                                std::string_view localeLanguage)
{
    for (const std::string& name : resourceDllCandidates(registryLanguage, localeLanguage))
        for (const std::string& directory : directories) {
            std::string path = platform::to_slashes(platform::make_dir_prefix(directory)) + name;
            std::optional<platform::Bytes> image = platform::read_file(path);
            if (image && map_image(*image))
                return {path, std::move(image)};
        }
    return {};
}

const ResourceLibrary& loadResourceDll()
{
    static const ResourceLibrary library = [] {
        std::string program = platform::program_path();
        std::vector<std::string> directories = {
            std::string(platform::directory_of(platform::module_path(reinterpret_cast<const void*>(&loadResourceDll)))),
            std::string(platform::directory_of(program))};
        std::string registry = platform::read_user_registry("Software\\Vestrio\\Locales", program).value_or("");
        return findResourceDll(directories, registry, platform::language_abbreviation());
    }();
    return library;
}

std::optional<std::string> loadResourceString(const ResourceLibrary& library, uint32_t id)
{
    if (!library.image)
        return std::nullopt;
    std::optional<ByteSpan> block = string_block(*library.image, id);
    if (!block)
        return std::nullopt;
    ByteReader reader(*block);
    for (uint32_t index = 0; index < (id & 15); ++index)
        reader.skip(2 * size_t{reader.u16()});
    uint16_t length = reader.u16();
    if (!reader.ok() || length == 0)
        return std::nullopt;
    std::string text;
    for (uint16_t i = 0; i < length && reader.ok(); ++i) {
        uint16_t unit = reader.u16();
        if (text.size() < maximumResourceString)
            text.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    }
    if (!reader.ok())
        return std::nullopt;
    return text;
}

ResStringTable::ResStringTable(uint32_t firstId, uint32_t lastId, std::span<const char* const> defaults,
                               const ResourceLibrary* library)
    : first_(firstId), last_(lastId), defaults_(defaults), library_(library)
{
}

const char* ResStringTable::get(uint32_t id)
{
    if (id < first_ || id > last_)
        return "";
    if (!loaded_) {
        loaded_ = true;
        for (uint32_t each = first_; each <= last_; ++each) {
            size_t index = each - first_;
            std::optional<std::string> text = library_ ? loadResourceString(*library_, each) : std::nullopt;
            texts_.push_back(text ? *text : index < defaults_.size() && defaults_[index] ? defaults_[index] : "");
        }
    }
    return texts_[id - first_].c_str();
}

} // namespace qz::dbk
