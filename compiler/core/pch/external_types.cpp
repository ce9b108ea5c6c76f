#include "compiler/core/pch/external_types.h"

#include "compiler/backend/debug/debug_names.h"
#include "compiler/backend/object/omf_record.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/base/host.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "platform/debug_format.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <unordered_set>

namespace qz {
namespace {

constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint16_t user_type_length = 16;
constexpr size_t user_type_size = sizeof(uint16_t) + user_type_length;

enum class ModuleSegment : uint8_t { types = 1, names = 2, symbols = 3 };

bool names_type(const SymbolRecord* symbol)
{
    return symbol->is_typedef() || symbol->is_tag();
}

class TypeModuleWriter {
public:
    platform::Bytes write(std::string_view name);

private:
    void export_type(TypeRecord* type);
    void export_with_nested_classes(TypeRecord* type);
    void write_key_comments();
    void add_user_type(SymbolRecord* symbol);
    void define_segment(uint8_t name_index, uint8_t class_index, size_t size);
    void write_segment(ModuleSegment segment, platform::ByteSpan data, size_t start = 0, size_t unit = 1);

    backend::OmfRecordBuffer record_;
    platform::ByteWriter module_, key_comments_, symbols_;
    std::unordered_set<const TypeRecord*> exported_;
    std::unordered_set<uint32_t> keyed_indexes_;
};

// The pointers and references to a type go with it.
void TypeModuleWriter::export_type(TypeRecord* type)
{
    if (type->is_dependent() || !exported_.insert(type).second)
        return;
    backend::export_debug_type(type);
    for (TypeRecord* derived = type->first_derived; derived; derived = derived->next_derived)
        export_type(derived);
}

// A module refers by key to every type of the header that has one, so each type with a record here gets its key: the
// ones that a record only mentions, as an argument's type or an element's, as well as those that were asked for.
void TypeModuleWriter::write_key_comments()
{
    for (const TypeRecord* type : backend::exported_debug_types()) {
        std::string key = backend::external_type_key(type);
        if (key.empty() || !keyed_indexes_.insert(type->debug_index).second)
            continue;
        record_.vendor_comment(omf::VendorComment::external_type_key);
        record_.counted(key);
        record_.u32(type->debug_index);
        record_.end_record(omf::Record::coment, key_comments_);
    }
}

void TypeModuleWriter::export_with_nested_classes(TypeRecord* type)
{
    export_type(type);
    for (SymbolRecord* member = type->members(); member; member = member->next_member)
        if (member->is_tag() && member->type != type && !member->type->is_dependent())
            export_with_nested_classes(member->type);
}

// Named and typed as a module compiled without the set describes it, which is how the debugger looks it up: the
// typedef of a qualified type names the qualified record, and one of plain char the index of plain char.
void TypeModuleWriter::add_user_type(SymbolRecord* symbol)
{
    if (!names_type(symbol) || symbol->type->debug_index == 0 || is_unnamed_tag_name(symbol->name))
        return;
    const uint32_t type = backend::debug_type_of(symbol);
    if (type == 0)
        return;
    symbols_.u16(user_type_length);
    symbols_.u16(static_cast<uint16_t>(debug_format::SymbolRecordKind::user_type));
    symbols_.u32(type);
    symbols_.u16((symbol->is_tag() ? debug_format::user_type_flag::tag : 0) |
                 (cplusplus_mode && symbol->is_class_member() ? debug_format::user_type_flag::class_member : 0));
    symbols_.u32(
        backend::add_exported_name(backend::debug_display_name(symbol, backend::NameQualification::qualified)));
    symbols_.u32(0);
}

void TypeModuleWriter::define_segment(uint8_t name_index, uint8_t class_index, size_t size)
{
    record_.u8(static_cast<uint8_t>(omf::SegmentAttributes::byte_aligned));
    record_.u32(static_cast<uint32_t>(size));
    for (uint8_t index : {name_index, class_index, uint8_t{0}})
        record_.index(index);
    record_.end_record(omf::Record::segdef32, module_);
}

// The first record also takes what lies before `start`; no record splits a unit.
void TypeModuleWriter::write_segment(ModuleSegment segment, platform::ByteSpan data, size_t start, size_t unit)
{
    for (size_t offset = 0; offset < data.size(); start = 0) {
        size_t length = std::min(start + (omf::max_data_chunk - start) / unit * unit, data.size() - offset);
        record_.index(static_cast<uint8_t>(segment));
        record_.offset(static_cast<uint32_t>(offset));
        record_.bytes(data.subspan(offset, length));
        record_.end_record(omf::record_for(omf::Record::ledata, static_cast<uint32_t>(offset)), module_);
        offset += length;
    }
}

platform::Bytes TypeModuleWriter::write(std::string_view name)
{
    for_each_global_symbol([&](SymbolRecord* symbol) {
        if (symbol->type && !symbol->has(SymbolFlag::compiler_made))
            export_with_nested_classes(symbol->type);
    });
    write_key_comments();
    symbols_.u32(debug_format::symbols_signature);
    for_each_global_symbol([&](SymbolRecord* symbol) { add_user_type(symbol); });

    record_.counted(name);
    record_.end_record(omf::Record::theadr, module_);
    for (const char* text : {"$$QTYPES", "$$QNAMES", "DEBTYP", "DEBNAM", "$$QSYMS", "DEBSYM"})
        record_.counted(text);
    record_.end_record(omf::Record::lnames, module_);
    define_segment(1, 3, backend::debug_type_bytes().size());
    define_segment(2, 4, backend::exported_name_bytes().size());
    define_segment(5, 6, symbols_.size());
    module_.bytes(key_comments_.data());
    write_segment(ModuleSegment::symbols, symbols_.data(), sizeof debug_format::symbols_signature, user_type_size);
    write_segment(ModuleSegment::types, backend::debug_type_bytes());
    write_segment(ModuleSegment::names, backend::exported_name_bytes());
    record_.u8(0);
    record_.end_record(omf::Record::modend32, module_);
    return std::move(module_.data());
}

// The modules that use the set need not describe these again.
void prune_global_symbols()
{
    SymbolRecord* symbol = std::exchange(symbol_table.first_global, nullptr);
    symbol_table.last_global = nullptr;
    while (symbol) {
        SymbolRecord* next = std::exchange(symbol->next_global, nullptr);
        symbol->flags.clear(SymbolFlag::on_global_list);
        if (!names_type(symbol))
            append_global_symbol(symbol);
        symbol = next;
    }
}

} // namespace

std::string external_file_name(std::string_view pch_name, uint32_t number)
{
    const char extension[] = {'.', '#', digits[number / digits.size() % digits.size()], digits[number % digits.size()],
                              '\0'};
    return platform::replace_extension(pch_name, extension);
}

bool is_external_file_name(std::string_view name, std::string_view pch_name)
{
    std::string stem = platform::replace_extension(pch_name, ".#");
    return name.size() == stem.size() + 2 && name.starts_with(stem) &&
           name.find_first_not_of(digits, stem.size()) == name.npos;
}

std::optional<backend::ExternalTypeFile> write_external_debug_types(const std::string& name)
{
    backend::begin_type_export();
    platform::Bytes module = TypeModuleWriter().write(name);
    backend::end_type_export();
    if (!platform::write_file(name, module))
        return std::nullopt;
    prune_global_symbols();
    return backend::ExternalTypeFile{name, static_cast<uint32_t>(module.size()), host->file_age(name)};
}

} // namespace qz
