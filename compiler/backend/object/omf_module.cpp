// Writes a unit as a relocatable module in the 32-bit Object Module Format, front to back: comments, names, segments,
// symbols, data with its fix-ups, line numbers. What this unit can resolve is resolved here, and an addend always
// stays in the data, never in the fix-up.
#include "compiler/backend/object/omf_module.h"

#include "compiler/backend/debug/debug_info.h"
#include "compiler/backend/object/dependencies.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/omf_record.h"
#include "compiler/backend/object/omf_symbols.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/host.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"

#include <algorithm>

namespace qz::backend {
namespace {

constexpr std::string_view translator_name = "Vestrio C++ 5.4";
constexpr size_t full_name_record_length = 1000;
constexpr size_t lines_in_record = 169; // there is room for one more, which ends the run of a file

struct ModuleState {
    int32_t report_handle = 0;
    SourceFileId theadr_file = 0; // what the last THEADR named; line numbers belong to it
};

ModuleState writer;
const StateRegion writer_region{writer};

void write_theadr(SourceFileId file)
{
    if (std::exchange(writer.theadr_file, file) == file)
        return;
    OmfRecordBuffer record;
    record.counted(source_file_name_or_default(file));
    record.end_record(omf::Record::theadr);
}

void write_heading(const std::string& source_name)
{
    write_theadr(source_file_id(source_name));

    OmfRecordBuffer record;
    record.comment(omf::CommentClass::translator);
    record.counted(translator_name);
    record.end_record(omf::Record::coment);

    record.comment(omf::CommentClass::source_file);
    record.u8(0);
    record.counted(source_name);
    record.u32(host->file_age(source_name));
    record.end_record(omf::Record::coment);
}

void write_package_comment()
{
    if (!pragmas.package_seen)
        return;
    OmfRecordBuffer record;
    record.vendor_comment(omf::VendorComment::package_flags);
    record.u8(1);
    record.u32(pragmas.package_flags.bits());
    record.end_record(omf::Record::coment);
}

// The newest first; an empty comment ends the list.
void write_dependency_comments()
{
    OmfRecordBuffer record;
    std::span<const DependencyEntry> entries = dependency_list();
    for (auto entry = entries.rbegin(); entry != entries.rend() && !CONFIG.no_dependencies; ++entry) {
        record.comment(omf::CommentClass::dependency);
        record.u32(entry->age);
        record.counted(entry->name);
        record.end_record(omf::Record::coment);
    }
    record.comment(omf::CommentClass::dependency);
    record.end_record(omf::Record::coment);
}

void write_lnames()
{
    OmfRecordBuffer record;
    for (const std::string& name : segment_table.names) {
        if (!record.empty() && record.record_length() + name.size() >= full_name_record_length)
            record.end_record(omf::Record::lnames);
        record.counted(name);
    }
    record.end_record(omf::Record::lnames);
}

void write_segdef(const SegmentRecord& segment)
{
    OmfRecordBuffer record;
    record.u8(static_cast<uint8_t>(omf::segment_attributes(segment.alignment)));
    record.offset(segment.size);
    record.index(segment.name_index);
    record.index(segment.class_index);
    record.index(0); // no overlay
    record.end_record(omf::record_for(omf::Record::segdef, segment.size));
}

enum class SegmentClassKind : uint8_t { code = 1, data = 2, uninitialized = 3 };

SegmentClassKind segment_class_kind(std::string_view class_name)
{
    return class_name == "CODE"  ? SegmentClassKind::code
           : class_name == "BSS" ? SegmentClassKind::uninitialized
                                 : SegmentClassKind::data;
}

void report_segment(const SegmentRecord& segment)
{
    const std::string& class_name = segment_name_entry((segment.is_virtual() ? *segment.base : segment).class_index);
    host->post_segment_info(class_name, static_cast<int>(segment_class_kind(class_name)), segment.size,
                            writer.report_handle);
}

void write_grpdefs()
{
    OmfRecordBuffer record;
    for (const SegmentGroup& group : segment_table.groups) {
        if (group.segments.size() < 2)
            continue;
        record.index(group.name_index);
        for (auto member = group.segments.rbegin(); member != group.segments.rend(); ++member) {
            record.u8(omf::group_member_mark);
            record.index((*member)->id);
        }
        record.end_record(omf::Record::grpdef);
    }
}

// The debug segments, and whatever was defined after them, follow the groups.
void write_segment_definitions()
{
    SegmentId next = 1;
    for (const SegmentRecord* segment : segment_table.named) {
        if (segment->is_debug_information())
            break;
        write_segdef(*segment);
        report_segment(*segment);
        ++next;
    }
    write_grpdefs();
    write_type_file_comments();
    for (const SegmentRecord& segment : segment_table.segments) {
        if (segment.is_virtual()) {
            write_virtual_segment_record(segment);
            report_segment(segment);
        } else if (segment.id >= next) {
            write_segdef(segment);
        }
    }
}

// Cuts a segment into LEDATA records, each followed by the fix-ups that apply to it.
class DataWriter {
public:
    explicit DataWriter(SegmentRecord& segment) : segment_(segment) {}

    void write()
    {
        for (const SegmentFixup& fixup : segment_.fixups) {
            write_full_chunks_before(fixup.offset);
            // No location may straddle two records.
            if (fixup.offset - chunk_start_ > omf::max_data_chunk - fixup_width(FixupKind::far_address))
                write_ledata_chunk(fixup.offset);
            apply(fixup);
        }
        write_full_chunks_before(segment_.size);
        write_ledata_chunk(segment_.size);
    }

private:
    void write_full_chunks_before(uint32_t offset)
    {
        while (offset - chunk_start_ >= omf::max_data_chunk)
            write_ledata_chunk(chunk_start_ + omf::max_data_chunk);
    }

    void write_ledata_chunk(uint32_t end)
    {
        if (end == chunk_start_)
            return;
        record_.index(segment_.id);
        record_.offset(chunk_start_);
        record_.bytes(std::span(segment_.bytes).subspan(chunk_start_, end - chunk_start_));
        record_.end_record(omf::record_for(omf::Record::ledata, chunk_start_));
        if (!entries_.empty())
            entries_.end_record(omf::Record::fixupp32);
        chunk_start_ = end;
    }

    void add_to_location(const SegmentFixup& fixup, uint32_t addend)
    {
        uint8_t* location = &segment_.bytes[fixup.offset];
        platform::store(location, platform::load<uint32_t>(location) + addend);
    }

    void add_entry(const SegmentFixup& fixup, omf::FixupTarget target, uint32_t index)
    {
        omf::FixupLocation location = fixup.kind == FixupKind::address         ? omf::FixupLocation::absolute32
                                      : fixup.kind == FixupKind::self_relative ? omf::FixupLocation::self_relative32
                                                                               : omf::FixupLocation::far48;
        uint32_t offset = fixup.offset - chunk_start_;
        entries_.u8(static_cast<uint8_t>(static_cast<uint8_t>(location) | offset >> 8));
        entries_.u8(static_cast<uint8_t>(offset));
        entries_.u8(static_cast<uint8_t>(target));
        entries_.index(index);
    }

    void refer_to(const SegmentFixup& fixup, SymbolPlace place)
    {
        add_to_location(fixup, place.offset);
        if (fixup.kind == FixupKind::self_relative && place.segment == segment_.id)
            return add_to_location(fixup, -(fixup.offset + fixup_width(fixup.kind)));
        if (fixup.kind == FixupKind::far_address)
            segment_.patch_integer(fixup.offset + sizeof place.offset, place.segment, sizeof(uint16_t));
        add_entry(fixup, omf::FixupTarget::segment, place.segment);
    }

    void apply(const SegmentFixup& fixup)
    {
        if (fixup.target->op == Op::code_label) {
            const Leaf* function = fixup.target->as<LabelRecord>().function;
            if (!function)
                internal_error();
            return refer_to(fixup, {function->segment, static_cast<uint32_t>(function->offset + fixup.target->offset)});
        }
        const Leaf& leaf = fixup.target->as<Leaf>();
        if (leaf.storage == LeafStorage::argument_temporary)
            add_to_location(fixup, leaf.offset);
        else if (leaf.external_index != 0)
            add_entry(fixup, omf::FixupTarget::external, leaf.external_index);
        else if (std::optional<SymbolPlace> place = place_of(leaf.symbol))
            refer_to(fixup, *place);
        else
            internal_error();
    }

    SegmentRecord& segment_;
    uint32_t chunk_start_ = 0;
    OmfRecordBuffer record_;
    OmfRecordBuffer entries_;
};

// `size` times one block of one zero byte.
void write_lidata(const SegmentRecord& segment)
{
    OmfRecordBuffer record;
    auto put_number = [&](uint32_t value) {
        segment.size > UINT16_MAX ? record.u32(value) : record.u16(static_cast<uint16_t>(value));
    };
    record.index(segment.id);
    put_number(0); // from the start
    put_number(segment.size);
    record.u16(1);
    put_number(1);
    record.u16(0);
    record.counted(std::string_view("\0", 1));
    record.end_record(omf::record_for(omf::Record::lidata, segment.size));
}

void write_linnum(const SegmentRecord& segment, SourceFileId file, std::vector<LineRecord>& pending)
{
    write_theadr(file);
    OmfRecordBuffer record;
    record.index(0); // no group
    record.index(segment.id);
    for (const LineRecord& line : pending) {
        record.u16(static_cast<uint16_t>(line.position.line));
        record.u32(line.offset);
    }
    record.end_record(omf::Record::linnum32);
    pending.clear();
}

// A line without code of its own stays when a statement of the same file follows at its offset: a stop there is then
// this line's first, as a statement that needs no code (such as a return of a value already in place) asks.
bool holds_a_line(const std::vector<LineRecord>& lines, size_t i, uint32_t segment_size)
{
    if (i + 1 == lines.size())
        return lines[i].offset != segment_size;
    const LineRecord& next = lines[i + 1];
    if (lines[i].offset != next.offset)
        return true;
    return lines[i].position.known() && lines[i].position.line != 0 && next.position.file == lines[i].position.file;
}

// Each run of lines from one file ends in an entry with line 0 where the code of the next file begins, so that the
// last line of the run keeps its code.
void write_line_numbers(const SegmentRecord& segment)
{
    const std::vector<LineRecord>& lines = segment.lines;
    SourceFileId file = writer.theadr_file;
    std::vector<LineRecord> pending;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!holds_a_line(lines, i, segment.size))
            continue;
        if (lines[i].position.known() && lines[i].position.file != file) {
            if (!pending.empty()) {
                pending.push_back({lines[i].offset, {}});
                write_linnum(segment, file, pending);
            }
            file = lines[i].position.file;
        } else if (pending.size() == lines_in_record) {
            write_linnum(segment, file, pending);
        }
        pending.push_back(lines[i]);
    }
    pending.push_back({segment.size, {}});
    write_linnum(segment, file, pending);
}

void write_segment_contents()
{
    for (SegmentRecord& segment : segment_table.segments) {
        if (segment.keeps_bytes)
            DataWriter(segment).write();
        else if (segment.size != 0)
            write_lidata(segment);
    }
    if (CONFIG.debug_info || CONFIG.line_numbers)
        for (const SegmentRecord& segment : segment_table.segments)
            if (!segment.lines.empty())
                write_line_numbers(segment);
}

void write_modend()
{
    OmfRecordBuffer record;
    record.u8(0); // neither a main module nor a start address
    record.end_record(omf::Record::modend32);
}

} // namespace

void write_object_module(const std::string& object_name, const std::string& source_name)
{
    std::vector<Leaf*> externals = number_external_symbols();
    write_debug_info();

    open_output_file(object_name);
    write_heading(source_name);
    write_package_comment();
    write_dependency_comments();
    write_lnames();
    write_segment_definitions();
    write_external_records(externals);
    write_public_records();
    write_segment_contents();
    write_modend();
    close_output_file();
}

} // namespace qz::backend

void qz::set_segment_report_handle(int32_t handle)
{
    backend::writer.report_handle = handle;
}
