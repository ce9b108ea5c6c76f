// One record for each name, segment and symbol keeps every record far below its limit.
#include "support/zasm32/object_writer.h"

#include <algorithm>

namespace qz::zasm32 {
namespace {

using omf::Record;

constexpr size_t max_lines_in_record = 169;
constexpr uint32_t largest_fixup = 6;

class ObjectWriter {
public:
    explicit ObjectWriter(const Program& program) : program_(program) {}

    platform::Bytes write()
    {
        write_source_name(0);
        for (const Segment& segment : program_.segments)
            if (!segment.base)
                write_segment_definition(segment);
        for (const Group& group : program_.groups)
            write_group(group);
        for (const Segment& segment : program_.segments)
            if (segment.base)
                write_virtual_definition(segment);
        for (const Symbol* symbol : program_.externals)
            write_external(*symbol);
        for (const Public& symbol : program_.publics)
            at_line(symbol.line, [&] { write_public(symbol); });
        write_comments();
        for (const Segment& segment : program_.segments) {
            write_contents(segment);
            write_lines(segment);
        }
        record_.u8(0); // not a main module
        finish(Record::modend32);
        return std::move(file_.data());
    }

private:
    void finish(Record type)
    {
        file_.u8(static_cast<uint8_t>(type));
        file_.u16(record_.size() + 1);
        file_.bytes(record_.data());
        file_.u8(0);
        record_.clear();
    }

    void put_index(uint32_t index) { write_index(record_, index); }

    // Returns the record type that has room for it.
    Record put_offset(Record narrow, uint32_t value)
    {
        const Record type = omf::record_for(narrow, value);
        omf::is_wide(type) ? record_.u32(value) : record_.u16(value);
        return type;
    }

    uint32_t write_name(std::string_view name)
    {
        record_.counted(name);
        finish(Record::lnames);
        return ++name_count_;
    }

    void write_source_name(uint32_t file)
    {
        source_file_ = file;
        record_.counted(program_.source_files[file]);
        finish(Record::theadr);
    }

    void write_segment_definition(const Segment& segment)
    {
        const uint32_t name = write_name(segment.name), class_name = write_name(segment.class_name);
        record_.u8(static_cast<uint8_t>(omf::segment_attributes(segment.alignment)));
        const Record type = put_offset(Record::segdef, segment.size());
        put_index(name);
        put_index(class_name);
        put_index(0); // no overlay
        finish(type);
    }

    void write_group(const Group& group)
    {
        put_index(write_name(group.name));
        for (const Segment* segment : group.segments) {
            record_.u8(omf::group_member_mark);
            put_index(segment->index);
        }
        finish(Record::grpdef);
    }

    void write_virtual_definition(const Segment& segment)
    {
        record_.counted(segment.name);
        put_index(0); // no type
        put_index(segment.base->index);
        record_.u8(static_cast<uint8_t>(omf::LengthPrefix::four_bytes));
        record_.u32(segment.size());
        finish(Record::comdef);
    }

    void write_external(const Symbol& symbol)
    {
        record_.counted(symbol.name);
        put_index(0); // no type
        finish(Record::extdef);
    }

    void write_public(const Public& symbol)
    {
        const Resolved place = resolve(symbol.value);
        if (!place.segment || place.offset > place.segment->size())
            throw SourceError("Public symbol " + std::string(symbol.name) + " is not an address in this module");
        put_index(0); // no group
        put_index(place.segment->index);
        record_.counted(symbol.name);
        const Record type = put_offset(Record::pubdef, place.offset);
        put_index(0); // no type
        finish(type);

        if (symbol.is_exported) {
            begin_comment(omf::CommentClass::export_definition);
            record_.u8(static_cast<uint8_t>(omf::ExportKind::plain));
            record_.u8(0); // no flags
            record_.counted(symbol.name);
            record_.counted(""); // the same name inside
            finish(Record::coment);
        }
    }

    void begin_comment(omf::CommentClass kind)
    {
        using enum omf::CommentAttribute;
        record_.u8(static_cast<uint8_t>(kind == omf::CommentClass::vendor ? no_purge : none));
        record_.u8(static_cast<uint8_t>(kind));
    }

    void write_comments()
    {
        for (const platform::Bytes& comment : program_.comments) {
            begin_comment(static_cast<omf::CommentClass>(comment[0]));
            record_.bytes(std::span(comment).subspan(1));
            finish(Record::coment);
        }
        begin_comment(omf::CommentClass::dependency); // an empty one closes the list
        finish(Record::coment);
    }

    // A chunk ends early rather than cut a fix-up in two.
    void write_contents(const Segment& segment)
    {
        std::span<const Fixup> fixups = segment.fixups;
        for (uint32_t start = 0, end; start < segment.contents.size(); start = end) {
            const uint32_t limit = start + omf::max_data_chunk;
            const size_t count =
                std::ranges::upper_bound(fixups, limit - largest_fixup, {}, &Fixup::offset) - fixups.begin();
            end = std::min<size_t>(limit, count < fixups.size() ? fixups[count].offset : segment.contents.size());

            put_index(segment.index);
            const Record type = put_offset(Record::ledata, start);
            record_.bytes(std::span(segment.contents).subspan(start, end - start));
            finish(type);
            write_fixups(fixups.first(count), start);
            fixups = fixups.subspan(count);
        }
    }

    void write_fixups(std::span<const Fixup> fixups, uint32_t chunk_start)
    {
        for (const Fixup& fixup : fixups) {
            const uint32_t offset = fixup.offset - chunk_start;
            record_.u8(static_cast<uint8_t>(fixup.location) | offset >> 8);
            record_.u8(offset);
            record_.u8(static_cast<uint8_t>(fixup.target));
            put_index(fixup.index);
        }
        if (!fixups.empty())
            finish(Record::fixupp32);
    }

    void write_lines(const Segment& segment)
    {
        for (auto line = segment.lines.begin(); line != segment.lines.end();) {
            if (line->file != source_file_)
                write_source_name(line->file);
            put_index(0); // no group
            put_index(segment.index);
            for (size_t count = 0;
                 count < max_lines_in_record && line != segment.lines.end() && line->file == source_file_;
                 ++count, ++line) {
                record_.u16(line->number);
                record_.u32(segment.offset_of(line->position));
            }
            finish(Record::linnum32);
        }
    }

    const Program& program_;
    platform::ByteWriter file_, record_;
    uint32_t name_count_ = 0;
    uint32_t source_file_ = 0;
};

} // namespace

void write_index(platform::ByteWriter& out, uint32_t index)
{
    if (index >= omf::long_index_mark)
        out.u8(index >> 8 | omf::long_index_mark);
    out.u8(index);
}

platform::Bytes write_object_module(const Program& program)
{
    return ObjectWriter(program).write();
}

} // namespace qz::zasm32
