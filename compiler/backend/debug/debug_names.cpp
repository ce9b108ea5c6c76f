// The debug names and the browse entries of a unit.
#include "compiler/backend/debug/debug_names.h"

#include "compiler/backend/debug/debug_types.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/segment.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/debug_format.h"

namespace qz::backend {

namespace browse = debug_format::browse;

namespace {

struct DebugNames {
    uint32_t count = 0;
};

DebugNames debug_names;
const StateRegion debug_names_region{debug_names};

std::string own_name(SymbolRecord* symbol)
{
    if (symbol->is_conversion())
        return conversion_operator_text(symbol->type->return_type());
    // All instances of a class template have the same identifier.
    if (symbol->is_tag() && symbol->type->is_template_instance())
        return type_text_without_namespace(symbol->type);
    return std::string(symbol_name_or_default(symbol));
}

std::string decorated_name(SymbolRecord* symbol, NameQualification qualification)
{
    bool is_qualified = qualification == NameQualification::qualified;
    bool is_special = symbol->is_function() && symbol->special_kind != SpecialKind::none && !symbol->is_conversion();
    if (is_special || (is_qualified && symbol->namespace_scope))
        return mangle_name(symbol);
    if (is_qualified && symbol->is_class_member() && symbol->owner && symbol->owner->tag)
        return debug_display_name(symbol->owner->tag, qualification) + "@" + own_name(symbol);
    return own_name(symbol);
}

void put_file_number(platform::ByteWriter& entry, uint32_t file)
{
    if (file >= browse::long_file_mark)
        entry.u8(static_cast<uint8_t>(file >> 8 | browse::long_file_mark));
    entry.u8(static_cast<uint8_t>(file));
}

// A negative file marks a declaration. A zero byte ends the references, so a second reference on the same line gives
// its line in full.
void put_references(platform::ByteWriter& entry, const ReferenceEntry* first)
{
    auto file = static_cast<uint32_t>(std::abs(first->file_index));
    uint32_t line = 0;
    put_file_number(entry, file);
    for (const ReferenceEntry* reference = first; reference; line = reference->line, reference = reference->next) {
        bool is_declaration = reference->file_index < 0;
        uint32_t step = reference->line - line;
        if (auto next_file = static_cast<uint32_t>(std::abs(reference->file_index)); next_file != file) {
            entry.u8(browse::next_file);
            put_file_number(entry, file = next_file);
            entry.u16(static_cast<uint16_t>(reference->line));
        } else if (step <= browse::longest_step && (step != 0 || is_declaration)) {
            entry.u8(static_cast<uint8_t>(step | (is_declaration ? browse::declaration_step : 0)));
        } else {
            entry.u8(is_declaration ? browse::declaration_line : browse::reference_line);
            entry.u16(static_cast<uint16_t>(reference->line));
        }
    }
    entry.u8(0);
}

} // namespace

std::string debug_display_name(SymbolRecord* symbol, NameQualification qualification)
{
    check_stack_depth();
    bool is_decorated = cplusplus_mode && uses_decorated_name(symbol);
    std::string name = is_decorated ? decorated_name(symbol, qualification) : own_name(symbol);
    if (name.ends_with("()"))
        name.resize(name.size() - 2);
    if (is_decorated && name.find('@') != name.npos && !name.starts_with('@'))
        name.insert(0, 1, '@');
    return name;
}

uint32_t add_debug_name(std::string_view name)
{
    if (name.empty())
        return 0;
    platform::ByteWriter counted;
    counted.counted(name);
    segment_by_id(current_segments.debug_names).put_bytes(counted.data());
    return ++debug_names.count;
}

bool writes_browse_entries()
{
    return CONFIG.browser_info && current_segments.browse != no_segment_id && !external_types_in_use();
}

uint32_t browse_reference_offset(SymbolRecord* symbol, const SymbolRecord* definition)
{
    if (!writes_browse_entries())
        return 0;
    if (!definition)
        definition = symbol;
    uint32_t file = definition->is_temporary() ? 0 : definition->file_index;
    const ReferenceEntry* references = symbol->references ? std::exchange(symbol->references->first, nullptr) : nullptr;
    if (references)
        symbol->references->last = nullptr;
    else if (file == 0)
        return 0;

    platform::ByteWriter entry;
    entry.u32(0); // the linker chains the entries of all modules,
    entry.u16(0); // and says which module each is from
    put_file_number(entry, file);
    if (file != 0)
        entry.u16(static_cast<uint16_t>(definition->line));
    if (references)
        put_references(entry, references);
    entry.u8(0);

    SegmentSelection selection(current_segments.browse);
    uint32_t offset = current_segment_offset();
    emit_data_bytes(entry.data());
    return offset;
}

void write_browse_file_names()
{
    select_segment(current_segments.browse_files);
    for (SourceFileId file = 1; file <= source_file_count(); ++file)
        emit_data_dword(add_debug_name(source_file_name(file)));
}

} // namespace qz::backend
