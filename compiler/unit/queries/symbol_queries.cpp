// The back end's questions about symbols and types.
#include "compiler/unit/queries/symbol_queries.h"

#include "compiler/backend/object/object_names.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/variables.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/body/function_body.h"

namespace qz {
namespace {

struct QueryState {
    bool missing_exceptions_reported = false;
};

QueryState queries;
const StateRegion queries_region{queries};

// The symbol is in no scope, so that it cannot clash with what the program declares under the same name.
SymbolRecord* declare_generated_symbol(std::string_view name, SymbolKind kind, CallingConvention convention,
                                       SymbolFlags flags)
{
    TypeRecord* type = make_function_type(int_type(), nullptr, convention);
    SymbolRecord* symbol = new_symbol(intern_name(name), symbol_table.file_scope, kind, type,
                                      flags | SymbolFlag::is_near | SymbolFlag::assigned | SymbolFlag::used);
    symbol->language = Language::c;
    symbol->namespace_scope = nullptr;
    return symbol;
}

SymbolRecord* declare_routine(std::string_view name, CallingConvention convention)
{
    SymbolRecord* routine = declare_generated_symbol(name, SymbolKind::external, convention, {});

    // The run-time library's own sources declare, and may define, the routines that their code calls.
    for (SymbolRecord* known = routine->name->symbol; known; known = known->chain) {
        bool is_public = known->kind == SymbolKind::global || known->kind == SymbolKind::external;
        if (is_public && known->is_function() && object_module_name(known) == object_module_name(routine)) {
            known->flags.set(SymbolFlag::used);
            return known;
        }
    }
    append_global_symbol(routine);
    return routine;
}

bool is_pascal_class_member(const SymbolRecord* function)
{
    return function->owner && function->owner->is_pascal_class();
}

} // namespace

TypeKind backend_type_kind(const TypeRecord* type)
{
    switch (type->kind) {
    case TypeKind::char_type: return CONFIG.unsigned_char ? TypeKind::unsigned_char : TypeKind::signed_char;
    case TypeKind::wchar_type: return TypeKind::unsigned_short;
    case TypeKind::bool_type: return TypeKind::unsigned_char;
    case TypeKind::enumeration: return type->underlying() ? backend_type_kind(type->underlying()) : TypeKind::int_type;
    case TypeKind::closure: return TypeKind::class_type;
    default: return type->kind;
    }
}

TypeKind symbol_backend_type_kind(const SymbolRecord* symbol)
{
    return backend_type_kind(strip_arrays(symbol->type));
}

int32_t known_size(const TypeRecord* type)
{
    if (type->is_array())
        return static_cast<int32_t>(type->count * known_size(type->element()));
    if (type->is_class())
        return static_cast<int32_t>(type->size);
    if (type->is_member_pointer())
        return static_cast<int32_t>(member_pointer_size(type));
    return static_cast<int32_t>(type->is_closure() ? 2 * target_pointer_size : kind_size(backend_type_kind(type)));
}

uint32_t class_data_size(const TypeRecord* type)
{
    return type->class_info->size_without_virtual_bases;
}

bool can_pass_struct_in_register(const TypeRecord* type)
{
    return !cplusplus_mode || !type->has_constructors() || type->has_model(ClassModel::pascal_return);
}

SymbolKind symbol_linkage_class(const SymbolRecord* symbol)
{
    symbol = symbol->storage();
    if (symbol->kind != SymbolKind::member)
        return symbol->kind;
    return symbol->has(SymbolFlag::defined) ? SymbolKind::global : SymbolKind::external;
}

SegmentId symbol_segment(const SymbolRecord* symbol)
{
    symbol = symbol->storage();
    return symbol->segment == 0 && symbol->kind <= SymbolKind::local_static ? current_segments.data : symbol->segment;
}

// A named constant is on the list itself, and stands there for its storage.
void attach_object_name(SymbolRecord* symbol, backend::BackendNode* leaf)
{
    symbol->storage()->leaf = leaf;
    if (symbol->has_linkage() || symbol->kind == SymbolKind::member)
        append_global_symbol(symbol);
}

void set_symbol_place(SymbolRecord* symbol, SegmentId segment, uint32_t offset)
{
    SymbolRecord* storage = symbol->storage();
    storage->segment = static_cast<int16_t>(segment);
    storage->value = static_cast<int32_t>(offset);
    if (storage->is_member_function())
        storage->flags.set(SymbolFlag::defined);
}

void set_symbol_offset(SymbolRecord* symbol, int32_t frame_offset)
{
    symbol->storage()->value = frame_offset;
}

void set_symbol_register(SymbolRecord* symbol, int register_key)
{
    symbol->storage()->segment = static_cast<int16_t>(register_key);
    symbol->storage()->flags.set(SymbolFlag::in_register);
}

std::string_view symbol_name_or_default(const SymbolRecord* symbol)
{
    return symbol->name && symbol->name != predefined_names.unnamed ? symbol->name->view() : "";
}

bool is_this_symbol(const SymbolRecord* symbol)
{
    return cplusplus_mode && symbol->name == this_name();
}

bool is_ocl_class_constructor(const SymbolRecord* function)
{
    return function->is_constructor() && is_pascal_class_member(function);
}

bool is_ocl_class_destructor(const SymbolRecord* function)
{
    return function->is_destructor() && is_pascal_class_member(function);
}

SymbolRecord* current_this_symbol()
{
    return function_body.this_symbol;
}

bool current_function_is_destructor()
{
    return function_body.is_destructor;
}

SymbolRecord* function_eh_frame_symbol()
{
    if (CONFIG.exceptions && CONFIG.destructor_cleanup)
        return function_body.eh_frame;
    if (!std::exchange(queries.missing_exceptions_reported, true))
        report_error(Message::ocl_needs_exceptions);
    return nullptr;
}

bool function_has_eh_frame()
{
    return CONFIG.exceptions && CONFIG.destructor_cleanup && function_body.eh_frame;
}

SymbolRecord* default_data_symbol()
{
    return runtime_symbols.string_pool;
}

SymbolRecord* declare_generated_static(std::string_view name)
{
    return declare_generated_symbol(name, SymbolKind::file_static, CallingConvention::pascal_call,
                                    SymbolFlag::defined | SymbolFlag::compiler_made);
}

SymbolRecord* declare_runtime_extern(std::string_view name)
{
    return declare_routine(name, CallingConvention::pascal_call);
}

SymbolRecord* declare_runtime_extern_raw(std::string_view name)
{
    return declare_routine(name, CallingConvention::fastcall);
}

void warn_assigned_never_used(SymbolRecord* variable, uint32_t line)
{
    if (variable->name == predefined_names.temporary || variable->has(SymbolFlag::is_const))
        return;
    ScopedValue message_line(lexer.message_line, line != 0 ? line : lexer.message_line);
    report_local_warning_once(Message::assigned_never_used, variable);
}

} // namespace qz
