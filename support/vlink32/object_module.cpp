// Reads the records that our compiler and assembler write. Groups mean nothing in the flat model and are passed over.
#include "support/vlink32/object_module.h"

#include "support/vlink32/link_error.h"

#include <algorithm>

namespace qz::vlink32 {
namespace {

using omf::Record;
using platform::ByteReader;

constexpr uint32_t max_segment_size = 0x60000000;

Placement placement_of(std::string_view name, std::string_view class_name)
{
    if (name.starts_with("$$"))
        return Placement::not_loaded;
    if (class_name == "TLS")
        return Placement::thread_local_data;
    if (class_name == "BSS")
        return Placement::zero_filled;
    return class_name.ends_with("CODE") ? Placement::code : Placement::data;
}

class ObjectReader {
public:
    explicit ObjectReader(std::string path) { module_.path = std::move(path); }

    ObjectModule read(platform::ByteSpan bytes)
    {
        ByteReader file(bytes);
        require(!bytes.empty() && static_cast<Record>(bytes[0]) == Record::theadr, "not an object module");
        do {
            record_ = static_cast<Record>(file.u8());
            const uint16_t length = file.u16();
            in_ = ByteReader(file.bytes(length - size_t{1}));
            file.skip(1); // the checksum
            require(file.ok(), "the object module is cut short");
            read_record();
            require(in_.ok(), "a record is cut short");
        } while (record_ != Record::modend && record_ != Record::modend32);
        return std::move(module_);
    }

private:
    void require(bool condition, const char* complaint) const
    {
        if (!condition)
            throw LinkError(module_.path + ": " + complaint);
    }

    uint32_t index()
    {
        const uint32_t first = in_.u8();
        return first & omf::long_index_mark ? (first - omf::long_index_mark) << 8 | in_.u8() : first;
    }

    uint32_t offset() { return omf::is_wide(record_) ? in_.u32() : in_.u16(); }

    // Indices count from 1.
    template <typename T>
    T& element(std::vector<T>& list, uint32_t index) const
    {
        require(index - 1 < list.size(), "an index is out of range");
        return list[index - 1];
    }

    uint32_t segment_position(uint32_t index)
    {
        if (index < omf::virtual_segment_base)
            return element(named_segments_, index);
        const auto position = element(segment_of_external_, index - omf::virtual_segment_base);
        require(position.has_value(), "an index names no virtual segment");
        return *position;
    }

    void read_record()
    {
        switch (record_) {
        case Record::theadr: return read_source_name();
        case Record::coment: return read_comment();
        case Record::lnames: return read_each(&ObjectReader::read_name);
        case Record::segdef:
        case Record::segdef32: return read_segment();
        case Record::extdef: return read_each(&ObjectReader::read_external);
        case Record::comdef: return read_each(&ObjectReader::read_communal);
        case Record::pubdef:
        case Record::pubdef32: return read_publics();
        case Record::ledata:
        case Record::ledata32: return read_data();
        case Record::lidata:
        case Record::lidata32: return read_zeros();
        case Record::fixupp32: return read_each(&ObjectReader::read_fixup);
        case Record::linnum32: return read_lines();
        case Record::grpdef:
        case Record::lpubdef:
        case Record::lpubdef32:
        case Record::modend:
        case Record::modend32: return;
        }
        require(false, "a record is of an unknown type");
    }

    void read_each(void (ObjectReader::*read_entry)())
    {
        while (!in_.at_end())
            (this->*read_entry)();
    }

    void read_source_name()
    {
        std::vector<std::string>& files = module_.source_files;
        const std::string_view name = in_.counted();
        source_file_ = std::ranges::find(files, name) - files.begin();
        if (source_file_ == files.size())
            files.emplace_back(name);
    }

    void read_name() { names_.push_back(in_.counted()); }

    Segment& add_segment(std::string name, std::string class_name, uint32_t alignment, uint64_t size)
    {
        require(size <= max_segment_size, "a segment is too large");
        Segment& segment = module_.segments.emplace_back();
        segment.placement = placement_of(name, class_name);
        segment.name = std::move(name);
        segment.class_name = std::move(class_name);
        segment.alignment = alignment;
        segment.size = size;
        return segment;
    }

    void read_segment()
    {
        const auto attributes = static_cast<omf::SegmentAttributes>(in_.u8());
        uint32_t alignment = 1;
        while (omf::segment_attributes(alignment) != attributes) {
            alignment *= 2;
            require(alignment <= 4, "a segment has unknown attributes");
        }
        const uint32_t size = offset();
        const std::string name(element(names_, index()));
        named_segments_.push_back(module_.segments.size());
        add_segment(name, std::string(element(names_, index())), alignment, size);
    }

    void read_external()
    {
        module_.externals.push_back({std::string(in_.counted())});
        segment_of_external_.emplace_back();
        index(); // its type
    }

    uint32_t communal_length()
    {
        const uint8_t first = in_.u8();
        if (first <= omf::max_short_length)
            return first;
        const auto prefix = static_cast<omf::LengthPrefix>(first);
        if (prefix == omf::LengthPrefix::four_bytes)
            return in_.u32();
        const uint32_t low = in_.u16();
        if (prefix == omf::LengthPrefix::three_bytes)
            return low | in_.u8() << 16;
        require(prefix == omf::LengthPrefix::two_bytes, "a communal length is malformed");
        return low;
    }

    // The data type doubles as a base segment's index; where the module has such a segment, that is what it means.
    void read_communal()
    {
        read_external();
        segment_of_external_.back() = module_.segments.size();
        const uint32_t type = index();
        uint64_t size = communal_length();
        const bool is_array = type == static_cast<uint32_t>(omf::CommunalType::far_array);
        const bool is_block = type == static_cast<uint32_t>(omf::CommunalType::near_block);
        if (type > named_segments_.size() && (is_array || is_block)) {
            size *= is_array ? communal_length() : 1;
            add_segment("_BSS", "BSS", 4, size).is_communal = true;
        } else {
            const Segment& base = module_.segments[element(named_segments_, type)];
            add_segment(base.name, base.class_name, base.alignment, size);
        }
        module_.segments.back().external = module_.externals.size() - 1;
    }

    void read_publics()
    {
        index(); // the group
        const uint32_t segment = segment_position(index());
        while (!in_.at_end()) {
            module_.publics.push_back({std::string(in_.counted()), segment, offset()});
            require(module_.publics.back().offset <= module_.segments[segment].size,
                    "a symbol lies outside its segment");
            index(); // its type
        }
    }

    void read_data()
    {
        chunk_segment_ = segment_position(index());
        chunk_start_ = offset();
        const platform::ByteSpan data = in_.rest();
        chunk_size_ = data.size();
        Segment& segment = module_.segments[chunk_segment_];
        const size_t end = size_t{chunk_start_} + chunk_size_;
        require(end <= segment.size, "data lies outside its segment");
        segment.contents.resize(std::max(segment.contents.size(), end));
        std::ranges::copy(data, segment.contents.begin() + chunk_start_);
    }

    // Iterated data is only ever written for a run of zeros: blocks nested down to a single zero byte.
    void read_zeros()
    {
        segment_position(index());
        offset();
        do
            offset(); // the repeat count
        while (in_.u16() == 1);
        require(in_.u8() == 1 && in_.u8() == 0 && in_.at_end(), "iterated data is not a run of zeros");
    }

    // A virtual segment is reached by its name, since another module's copy may be the one that is kept.
    void read_fixup()
    {
        using enum omf::FixupLocation;
        const uint8_t first = in_.u8();
        const uint32_t place = (first & omf::fixup_offset_high_bits) << 8 | in_.u8();
        const auto location = static_cast<omf::FixupLocation>(first & ~omf::fixup_offset_high_bits);
        const auto kind = static_cast<omf::FixupTarget>(in_.u8());
        require(location == absolute32 || location == self_relative32 || location == far48,
                "a fix-up is of an unknown kind");
        require(place + (location == far48 ? 6 : 4) <= chunk_size_, "a fix-up lies outside its data");

        Fixup fixup{chunk_start_ + place, location, true, index()};
        if (kind == omf::FixupTarget::external) {
            element(module_.externals, fixup.target--);
        } else {
            require(kind == omf::FixupTarget::segment, "a fix-up has an unknown kind of target");
            const uint32_t position = segment_position(fixup.target);
            fixup.is_external = module_.segments[position].external.has_value();
            fixup.target = module_.segments[position].external.value_or(position);
        }
        module_.segments[chunk_segment_].fixups.push_back(fixup);
    }

    void read_lines()
    {
        index(); // the group
        Segment& segment = module_.segments[segment_position(index())];
        while (!in_.at_end()) {
            const uint16_t number = in_.u16();
            segment.lines.push_back({source_file_, in_.u32(), number});
        }
    }

    void read_comment()
    {
        in_.skip(1); // the attribute
        switch (static_cast<omf::CommentClass>(in_.u8())) {
        case omf::CommentClass::default_library:
            module_.wanted_libraries.emplace_back(platform::as_text(in_.rest()));
            break;
        case omf::CommentClass::image_string: return read_image_string();
        case omf::CommentClass::export_definition: return read_export();
        case omf::CommentClass::vendor: return read_vendor_comment();
        default: break;
        }
    }

    void read_image_string()
    {
        const platform::ByteSpan text = in_.rest();
        add_segment("_EXESTR", "DATA", 1, text.size() + 1).contents.assign(text.begin(), text.end());
    }

    void read_export()
    {
        const auto kind = static_cast<omf::ExportKind>(in_.u8());
        require(kind == omf::ExportKind::plain || kind == omf::ExportKind::with_offset,
                "an export is of an unknown kind");
        const uint32_t offset = kind == omf::ExportKind::with_offset ? in_.u32() : 0;
        in_.skip(1); // the flags
        const std::string name(in_.counted()), internal_name(in_.counted());
        module_.exports.push_back({name, internal_name.empty() ? name : internal_name, offset, {}});
    }

    void read_vendor_comment()
    {
        const auto kind = static_cast<omf::VendorComment>(in_.u8());
        if (kind == omf::VendorComment::link_object)
            module_.wanted_objects.emplace_back(in_.zero_terminated());
        else if (kind == omf::VendorComment::imports)
            read_each(&ObjectReader::read_import);
        else if (kind == omf::VendorComment::external_types)
            read_external_types();
        else if (kind == omf::VendorComment::external_type_file)
            read_external_type();
        else if (kind == omf::VendorComment::external_type_key)
            read_type_key();
    }

    void read_external_types()
    {
        ExternalTypes& types = module_.external_types.emplace();
        types.file = in_.counted();
        types.size = in_.u32();
        types.age = in_.u32();
    }

    // The keys follow the comment that names their file.
    void read_external_type()
    {
        require(module_.external_types.has_value(), "a debug type key comes before its file");
        module_.external_types->keys.emplace_back(in_.counted());
    }

    void read_type_key()
    {
        std::string key(in_.counted());
        module_.type_keys.push_back({std::move(key), in_.u32()});
    }

    void read_import()
    {
        External& external = element(module_.externals, index());
        external.import_kind = static_cast<omf::ImportKind>(in_.u16());
        in_.skip(2);
    }

    ObjectModule module_;
    Record record_{};
    ByteReader in_{{}};
    std::vector<std::string_view> names_;
    std::vector<uint32_t> named_segments_; // positions in the module's segments, in the order of their indices
    std::vector<std::optional<uint32_t>> segment_of_external_;
    uint32_t source_file_ = 0;
    uint32_t chunk_segment_ = 0, chunk_start_ = 0, chunk_size_ = 0; // the data that fix-ups refer to
};

} // namespace

ObjectModule read_object_module(std::string path, platform::ByteSpan bytes)
{
    return ObjectReader(std::move(path)).read(bytes);
}

} // namespace qz::vlink32
