// Static data that belongs to no declaration.
#include "compiler/unit/body/generated_symbols.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

SymbolRecord* declare_static_table(NameRecord* name, TypeRecord* type)
{
    using enum SymbolFlag;
    return new_symbol(name, symbol_table.file_scope, SymbolKind::file_static, type ? type : int_type(),
                      compiler_made | defined | assigned | used | plain_name,
                      static_cast<int16_t>(current_segments.data));
}

void begin_table(SymbolRecord* table)
{
    note_data_in_header();
    select_segment(table->segment);
    if (CONFIG.alignment != 0)
        align_segment(target_pointer_size);
    codegen_entry_table.define_symbol_label(table);
}

void emit_address_or_null(SymbolRecord* symbol)
{
    if (!symbol) {
        emit_data_dword(0);
        return;
    }
    symbol->flags.set(SymbolFlag::used);
    emit_symbol_address(symbol);
}

TypeRecord* make_opaque_type(uint32_t size)
{
    TypeRecord* type = make_struct_type(ClassTrait::body_seen);
    type->size = size;
    type->class_info->size_without_virtual_bases = size;
    type->class_info->alignment = target_int_size;
    return type;
}

} // namespace qz
