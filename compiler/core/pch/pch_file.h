// The container: a precompiled-header file holds header sets in areas of their own, and behind them a table that finds
// a set by its leading directives and lists the free areas. The file is locked while it is open.
//
// Nothing in it is trusted. A file that is damaged, or was written by another build, reads as an empty one.
#pragma once

#include "compiler/core/pch/leading_directives.h"
#include "platform/files.h"

#include <span>

namespace qz {

struct FileArea {
    uint32_t offset = 0; // 0 for none
    uint32_t size = 0;
};

class PchFile {
public:
    using Key = std::span<const LeadingDirective>;

    // To change the file, which is created if `if_absent` says so.
    PchFile(std::string_view name, platform::IfAbsent if_absent);
    // To read sets from it; the user need not be allowed to write it.
    explicit PchFile(std::string_view name);
    PchFile(const PchFile&) = delete;
    PchFile& operator=(const PchFile&) = delete;
    ~PchFile();

    bool is_open() const { return file_ != platform::no_file; }

    // The tree is followed as far as it agrees with the key.
    struct Match {
        size_t length = 0;
        FileArea area;
    };
    Match deepest_match(Key key) const;

    // An area of at least `size` bytes for the key's set: the old one, if that is large enough.
    FileArea area_for(Key key, uint32_t size);

    bool read(uint32_t offset, void* buffer, size_t size) const;
    bool write(uint32_t offset, platform::ByteSpan bytes) const;

    uint32_t next_external_file_number() { return external_file_count_++; }

    // Writes the table and then the header, which makes the new sets known.
    bool commit() const;

private:
    static constexpr uint32_t first_area_offset = 512;
    static constexpr size_t no_entry = SIZE_MAX;

    struct TreeEntry {
        DirectiveType type;
        std::string text;
        FileArea area = {};
        size_t alternative = no_entry;  // another directive at the same position
        size_t continuation = no_entry; // the first of those at the next position
    };

    explicit PchFile(platform::FileHandle file);
    bool read_table();
    bool read_tree(platform::ByteReader& reader);
    void write_tree(platform::ByteWriter& writer) const;
    bool is_sound(FileArea area) const;
    size_t find_alternative(size_t first, const LeadingDirective& directive) const;
    FileArea alloc_file_space(uint32_t size);
    void free_file_space(FileArea area);

    platform::FileHandle file_;
    std::vector<TreeEntry> tree_;
    size_t root_ = no_entry;
    std::vector<FileArea> free_areas_;
    uint32_t table_offset_ = first_area_offset;
    uint32_t external_file_count_ = 0;
};

} // namespace qz
