// Writes the throw list, the destructor table and the context table at the end of a function.
#include "compiler/expr/eh/tables.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/implicit_members.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/tables/thunks.h"
#include "compiler/unit/tables/type_descriptors.h"

namespace qz {

namespace {

constexpr uint32_t dtor_entry_size = 3 * target_pointer_size;

SymbolRecord* emit_throw_list()
{
    const ExceptionSpecNode* listed = cplusplus_mode ? function_body.function->type->exception_spec : nullptr;
    if (!listed)
        return nullptr;
    SymbolRecord* table = declare_eh_table("TL");
    begin_table(table);
    for (; listed && listed->type; listed = listed->next)
        emit_type_descriptor_ref(strip_reference(listed->type));
    emit_data_dword(0);
    return table;
}

DtorFlags count_location_flags()
{
    if (!CONFIG.global_destructor_count)
        return {};
    return count_is_per_thread() ? DtorFlag::count_in_thread : DtorFlag::count_in_variable;
}

// One run of entries for each cleanup region, in the order of the contexts.
SymbolRecord* emit_dtor_table()
{
    SymbolRecord* table = nullptr;
    for (const ContextEntry* region = eh.first_context; region; region = region->next) {
        if (!region->first_object)
            continue;
        if (!table)
            begin_table(table = declare_eh_table("DC"));
        for (const DtorEntry* entry = region->first_object; entry; entry = entry->next) {
            emit_type_descriptor_ref(entry->type);
            emit_data_dword((entry->flags | DtorFlag::local | count_location_flags()).bits());
            emit_address_or_null(entry->variable);
        }
        emit_data_dword(0);
    }
    return table;
}

uint32_t size_of_run(const ContextEntry& region)
{
    uint32_t size = target_pointer_size;
    for (const DtorEntry* entry = region.first_object; entry; entry = entry->next)
        size += dtor_entry_size;
    return size;
}

void emit_context_head(const ContextEntry& context, layout::ContextKind kind)
{
    emit_data_word(static_cast<uint16_t>(context.outer_index));
    emit_data_word(kind);
}

void emit_contexts(SymbolRecord* dtor_table)
{
    uint32_t run_offset = 0;
    for (const ContextEntry* context = eh.first_context; context; context = context->next) {
        emit_context_head(*context, context->kind);
        switch (context->kind) {
        case layout::context_cleanup:
            emit_data_dword(context->base_count);
            emit_symbol_address(dtor_table, static_cast<int32_t>(run_offset));
            run_offset += size_of_run(*context);
            break;
        case layout::context_try:
            emit_address_or_null(context->catch_table);
            emit_context_head(*context, layout::context_handler);
            break;
        default:
            context->filter ? emit_address_or_null(context->filter) : emit_data_dword(context->filter_value);
            emit_address_or_null(context->handler);
        }
    }
}

} // namespace

SymbolRecord* declare_eh_table(std::string_view prefix, SymbolRecord* named_after)
{
    SymbolRecord* function = function_body.function;
    SymbolRecord* table = declare_static_table(make_generated_name(prefix, named_after ? named_after : function));
    if (!named_after && function->has_virtual_segment())
        assign_named_virdef(table, table->segment, table->name->view());
    return table;
}

SymbolRecord* emit_function_eh_tables()
{
    SegmentSelection restore{no_segment_id};
    SymbolRecord* throw_list = emit_throw_list();
    SymbolRecord* dtor_table = emit_dtor_table();

    SymbolRecord* table = declare_eh_table("ECT");
    begin_table(table);
    emit_address_or_null(throw_list);
    emit_address_or_null(function_body.eh_frame);
    emit_contexts(dtor_table);
    return table;
}

CopyConstructor copy_constructor_for_eh(TypeRecord* type)
{
    if (!type->has_constructors() || type->is_pascal_class() || !generates_code())
        return {};
    SymbolRecord* constructor = find_copy_constructor(CopyConstructorChoice::first, type);
    if (!constructor)
        return {};
    if (skip_hidden_parameters(constructor->type->parameters)->next)
        constructor = make_default_ctor_thunk(constructor, ThunkedConstructor::copy_constructor);
    require_function_address(constructor);

    HelperFlags flags = ctor_dtor_call_flags(constructor);
    flags.set(HelperFlag::virtual_bases, type->has_virtual_bases());
    return {constructor, flags};
}

} // namespace qz
