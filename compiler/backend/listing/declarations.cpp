// How assembler text names and declares symbols. A symbol keeps the name under which it was first written, although
// what is known of it changes as the unit goes on; where that is not the linker's name for it, an `equ` line at the end
// joins the two.
#include "compiler/backend/backend.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/omf_symbols.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/bytes.h"

#include <algorithm>
#include <unordered_set>

namespace qz::backend {
namespace {

struct AsmNames {
    std::unordered_map<const SymbolRecord*, std::string> by_symbol;
    std::vector<SymbolRecord*> symbols; // in the order of their naming
    std::unordered_set<std::string> taken;
    std::unordered_set<std::string> defined; // by labels and by `equ` lines
};

AsmNames names;
const StateRegion names_region{names};

bool is_internal(const SymbolRecord* symbol)
{
    return symbol->kind == SymbolKind::file_static || symbol->kind == SymbolKind::anonymous_union_member;
}

bool is_assembler_word(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c > INT8_MAX ||
               std::string_view("_@$?%").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// For an object whose own name need not be unique in the unit: "$" and eight letters that spell a serial number.
std::string serial_name()
{
    std::string name = "$";
    for (size_t number = names.symbols.size(); name.size() <= 8; number /= 16)
        name += static_cast<char>('a' + number % 16);
    return name;
}

std::string make_asm_name(SymbolRecord* symbol)
{
    if (symbol == default_data_symbol())
        return std::string(symbol_name_or_default(symbol));
    if (symbol->kind == SymbolKind::local_static)
        return serial_name();

    std::string name = (symbol->has(SymbolFlag::virtual_segment) ? "@" : "") + public_object_name(symbol);
    bool is_unfit = !is_assembler_word(name) || names.taken.contains(name);
    return is_internal(symbol) && is_unfit ? serial_name() : name;
}

void put_comment(std::string_view start, const platform::ByteWriter& comment)
{
    put_asm(start);
    for (uint8_t byte : comment.data())
        put_hex_byte(byte);
    put_asm("\r\n");
}

void put_comment(const platform::ByteWriter& comment)
{
    put_comment("\t?debug\tC ", comment);
}

platform::ByteWriter vendor_comment(omf::VendorComment subtype)
{
    platform::ByteWriter comment;
    comment.u8(static_cast<uint8_t>(omf::CommentClass::vendor));
    comment.u8(static_cast<uint8_t>(subtype));
    return comment;
}

void write_import_record(SymbolRecord* symbol)
{
    std::optional<omf::ImportKind> kind = import_kind_of(symbol);
    if (!kind)
        return;
    platform::ByteWriter comment = vendor_comment(omf::VendorComment::import_by_name);
    comment.counted(symbol->has_virtual_segment() && place_of(symbol) ? segment_by_id(symbol->segment).name
                                                                      : object_module_name(symbol));
    comment.u32(static_cast<uint32_t>(*kind));
    put_comment(comment);
}

void write_export_record(const SegmentRecord& segment)
{
    platform::ByteWriter comment;
    comment.u8(static_cast<uint8_t>(omf::CommentClass::export_definition));
    comment.u8(static_cast<uint8_t>(omf::ExportKind::plain));
    comment.u8(0); // no flags
    comment.counted(segment.name);
    comment.zeros(3); // no internal name, no ordinal
    put_comment(" ?debug  C ", comment);
}

void write_equate(const std::string& name, const std::string& meaning)
{
    if (name != meaning && names.defined.insert(name).second)
        put_asm(name, "\tequ\t", meaning, "\r\n");
}

// A C++ function also has its name with one more "@" in front.
void note_labels()
{
    for (const SegmentRecord& segment : segment_table.segments) {
        for (const Leaf* leaf : segment.symbols) {
            std::string name = symbol_asm_name(leaf->symbol);
            if (leaf->op == Op::function && cplusplus_mode && CONFIG.function_virdefs)
                names.defined.insert("@" + name);
            names.defined.insert(std::move(name));
        }
    }
}

void declare_public(SymbolRecord* symbol)
{
    if (!needs_public_record(symbol))
        return;
    symbol = symbol->storage();
    std::string name = object_module_name(symbol);
    write_equate(name, symbol_asm_name(symbol));
    put_asm(symbol->has(SymbolFlag::exported) ? "\tpublicdll\t" : "\tpublic\t", name, "\r\n");
}

void declare_external(SymbolRecord* symbol)
{
    std::string name = object_module_name(symbol);
    write_equate(symbol_asm_name(symbol), name);
    put_asm("\textrn\t", name, ':', symbol->type && !symbol->is_function() ? asm_size_name(symbol) : "near", "\r\n");
}

// A pooled literal and a member of an anonymous union have no label: they lie at an offset in another object.
void declare_parts_of_objects()
{
    for (size_t i = 0; i < names.symbols.size(); ++i) {
        SymbolRecord* symbol = names.symbols[i];
        if (!place_of(symbol) || names.defined.contains(symbol_asm_name(symbol)))
            continue;
        SymbolRecord* whole =
            symbol->kind == SymbolKind::anonymous_union_member ? symbol->target : default_data_symbol();
        write_equate(symbol_asm_name(symbol), symbol_asm_name(whole) + "+" + std::to_string(symbol->value));
    }
}

} // namespace

std::string symbol_asm_name(SymbolRecord* symbol)
{
    symbol = symbol->storage();
    auto [entry, is_new] = names.by_symbol.try_emplace(symbol);
    if (is_new) {
        entry->second = make_asm_name(symbol);
        names.symbols.push_back(symbol);
        names.taken.insert(entry->second);
    }
    return entry->second;
}

void write_asm_symbol_name(SymbolRecord* symbol)
{
    put_asm(symbol_asm_name(symbol));
}

std::string_view asm_size_name(const SymbolRecord* symbol)
{
    using enum TypeKind;
    switch (symbol_backend_type_kind(symbol)) {
    case short_type:
    case unsigned_short: return "word";
    case int_type:
    case unsigned_int:
    case long_type:
    case unsigned_long:
    case float_type:
    case near_pointer: return "dword";
    case int64:
    case unsigned_int64:
    case double_type: return "qword";
    case long_double: return "tbyte";
    default: return "byte";
    }
}

void write_asm_symbol_declarations()
{
    std::vector<Leaf*> externals = number_external_symbols();
    note_labels();
    for_each_global_symbol(write_import_record);
    for_each_global_symbol(declare_public);
    for (const Leaf* external : externals)
        declare_external(external->symbol);
    for (const SegmentRecord* segment : segment_table.virtuals)
        if (!segment->symbols.empty() && segment->symbols.front()->symbol->has(SymbolFlag::exported))
            write_export_record(*segment);
    declare_parts_of_objects();
    if (backend_uses_floating_point())
        put_asm("\textrn\t", float_usage_marker, ":word\r\n");
    write_queued_comments();
}

void write_queued_comments()
{
    for (const CommentRecord* record = std::exchange(pragmas.comment_queue, nullptr); record; record = record->next) {
        platform::ByteWriter comment;
        comment.u8(static_cast<uint16_t>(record->comment_class) >> 8);
        comment.text(record->text());
        put_comment(comment);
    }
}

void write_asm_package_line()
{
    if (!pragmas.package_seen)
        return;
    platform::ByteWriter comment = vendor_comment(omf::VendorComment::package_flags);
    comment.u8(1);
    comment.u32(pragmas.package_flags.bits());
    put_comment(comment);
}

void put_hex_byte(uint8_t value)
{
    constexpr char digits[] = "0123456789ABCDEF";
    put_asm(digits[value / 16], digits[value % 16]);
}

} // namespace qz::backend
