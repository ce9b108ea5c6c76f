#include "compiler/core/pch/pch_file.h"

#include "platform/process.h"

#include <algorithm>
#include <utility>

namespace qz {
namespace {

constexpr uint16_t file_magic = 0xBAD2;
constexpr uint16_t file_version = 89;
constexpr uint32_t free_entry_size = 12;
constexpr uint32_t area_granularity = 2048;
constexpr uint32_t largest_table = 16 << 20;

} // namespace

PchFile::PchFile(std::string_view name, platform::IfAbsent if_absent)
    : PchFile(platform::open_file_exclusively(name, if_absent))
{
}

PchFile::PchFile(std::string_view name) : PchFile(platform::open_file_shared(name)) {}

PchFile::PchFile(platform::FileHandle file) : file_(file)
{
    if (is_open() && !read_table()) {
        tree_.clear();
        free_areas_.clear();
        root_ = no_entry;
        table_offset_ = first_area_offset;
        external_file_count_ = 0;
    }
}

PchFile::~PchFile()
{
    if (is_open())
        platform::close_file(file_);
}

bool PchFile::read(uint32_t offset, void* buffer, size_t size) const
{
    return platform::seek_file(file_, offset) && platform::read_some(file_, buffer, size) == static_cast<int64_t>(size);
}

bool PchFile::write(uint32_t offset, platform::ByteSpan bytes) const
{
    return platform::seek_file(file_, offset) && platform::write_all(file_, bytes.data(), bytes.size());
}

bool PchFile::is_sound(FileArea area) const
{
    return area.size == 0 || (area.offset >= first_area_offset && uint64_t{area.offset} + area.size <= table_offset_);
}

// The image holds the compiler's own records, so only the build that wrote it can read it.
bool PchFile::read_table()
{
    uint8_t header_bytes[first_area_offset];
    if (!read(0, header_bytes, sizeof header_bytes))
        return false;
    platform::ByteReader header(header_bytes);
    if (header.u16() != file_magic || header.u16() != file_version)
        return false;
    table_offset_ = header.u32();
    uint32_t tree_size = header.u32(), free_list_size = header.u32(), free_count = header.u32();
    external_file_count_ = header.u32();
    if (header.counted() != platform::build_identity() || table_offset_ < first_area_offset ||
        tree_size > largest_table || free_list_size > largest_table ||
        free_list_size != uint64_t{free_count} * free_entry_size)
        return false;

    platform::Bytes table_bytes(tree_size + free_list_size);
    if (!read(table_offset_, table_bytes.data(), table_bytes.size()))
        return false;
    platform::ByteReader table(table_bytes);
    if (!read_tree(table) || table.position() != tree_size)
        return false;
    for (uint32_t i = 0; i < free_count; ++i) {
        table.skip(sizeof(uint32_t));
        free_areas_.push_back({table.u32(), table.u32()});
    }
    return std::all_of(free_areas_.begin(), free_areas_.end(), [&](FileArea area) { return is_sound(area); });
}

// An entry is followed by its alternatives with all that hangs on them, and then by its continuation.
bool PchFile::read_tree(platform::ByteReader& reader)
{
    std::vector<std::pair<size_t, size_t TreeEntry::*>> open_links;
    root_ = 0;
    for (;;) {
        bool has_alternative = reader.u32() != 0, has_continuation = reader.u32() != 0;
        FileArea area{reader.u32(), reader.u32()};
        auto type = static_cast<DirectiveType>(reader.u32());
        std::string_view text = reader.text(reader.u32());
        if (reader.u8() != 0 || !reader.ok() || !is_sound(area))
            return false;
        if (has_continuation)
            open_links.emplace_back(tree_.size(), &TreeEntry::continuation);
        if (has_alternative)
            open_links.emplace_back(tree_.size(), &TreeEntry::alternative);
        tree_.push_back({type, std::string(text), area});

        if (open_links.empty())
            return true;
        auto [entry, link] = open_links.back();
        open_links.pop_back();
        tree_[entry].*link = tree_.size();
    }
}

void PchFile::write_tree(platform::ByteWriter& writer) const
{
    for (std::vector<size_t> waiting{root_}; !waiting.empty();) {
        const TreeEntry& entry = tree_[waiting.back()];
        waiting.pop_back();
        writer.u32(entry.alternative != no_entry);
        writer.u32(entry.continuation != no_entry);
        writer.u32(entry.area.offset);
        writer.u32(entry.area.size);
        writer.u32(static_cast<uint32_t>(entry.type));
        writer.u32(static_cast<uint32_t>(entry.text.size()));
        writer.zero_terminated(entry.text);
        for (size_t link : {entry.continuation, entry.alternative})
            if (link != no_entry)
                waiting.push_back(link);
    }
}

bool PchFile::commit() const
{
    platform::ByteWriter table;
    write_tree(table);
    auto tree_size = static_cast<uint32_t>(table.size());
    for (FileArea area : free_areas_)
        for (uint32_t word : {0u, area.offset, area.size})
            table.u32(word);

    platform::ByteWriter header;
    header.u16(file_magic);
    header.u16(file_version);
    auto free_count = static_cast<uint32_t>(free_areas_.size());
    for (uint32_t word : {table_offset_, tree_size, free_count * free_entry_size, free_count, external_file_count_})
        header.u32(word);
    header.counted(platform::build_identity());
    return write(table_offset_, table.data()) && write(0, header.data());
}

size_t PchFile::find_alternative(size_t first, const LeadingDirective& directive) const
{
    while (first != no_entry && (tree_[first].type != directive.type || tree_[first].text != directive.text))
        first = tree_[first].alternative;
    return first;
}

PchFile::Match PchFile::deepest_match(Key key) const
{
    Match match;
    for (size_t entry = root_; match.length < key.size(); entry = tree_[entry].continuation) {
        entry = find_alternative(entry, key[match.length]);
        if (entry == no_entry)
            break;
        match = {match.length + 1, tree_[entry].area};
    }
    return match;
}

FileArea PchFile::area_for(Key key, uint32_t size)
{
    size_t entry = no_entry;
    tree_.reserve(tree_.size() + key.size());
    for (const LeadingDirective& directive : key) {
        size_t& first = entry == no_entry ? root_ : tree_[entry].continuation;
        entry = find_alternative(first, directive);
        if (entry == no_entry) {
            entry = tree_.size();
            tree_.push_back({directive.type, directive.text, {}, std::exchange(first, entry)});
        }
    }
    FileArea& area = tree_[entry].area;
    if (area.size < size) {
        free_file_space(area);
        area = alloc_file_space((size + area_granularity - 1) / area_granularity * area_granularity);
    }
    return area;
}

// The tightest free area that is larger than the request but not twice as large; else a new one where the table was.
FileArea PchFile::alloc_file_space(uint32_t size)
{
    FileArea* best = nullptr;
    for (FileArea& area : free_areas_)
        if (area.size > size && area.size - size < size && (!best || area.size < best->size))
            best = &area;
    if (best)
        return {best->offset, std::exchange(best->size, 0)};
    return {std::exchange(table_offset_, table_offset_ + size), size};
}

void PchFile::free_file_space(FileArea area)
{
    if (area.size == 0)
        return;
    auto unused = std::find_if(free_areas_.begin(), free_areas_.end(), [](FileArea entry) { return entry.size == 0; });
    if (unused != free_areas_.end())
        *unused = area;
    else
        free_areas_.push_back(area);
}

} // namespace qz
