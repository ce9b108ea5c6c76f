// Function definitions. An ordinary function is compiled as its body is read. The body of an inline function or a
// template is only recorded, to be compiled where and if it is needed.
#include "compiler/decl/parse/function_definitions.h"

#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/parse/old_style_parameters.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/profiling.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/stmt/labels.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

constexpr SymbolFlags definition_flags = SymbolFlag::is_near | SymbolFlag::defined;

void note_definition(SymbolRecord* function, const Declarator& declarator)
{
    record_position(function, declarator.position);
    FunctionFlags attributes = declarator.type->function_flags & function_attribute_flags;
    if (!function->type->function_flags.has_all(attributes)) {
        function->type = copy_type(function->type);
        function->type->function_flags.set(attributes);
    }
    if (function->type->function_flags.has(FunctionFlag::exported))
        function->flags.set(SymbolFlag::exported);
}

// The parameters of an old-style definition are compared with a prototype one by one, once they have their types.
TypeRecord* type_to_declare(const Declarator& declarator)
{
    const SymbolRecord* earlier =
        declarator.identifier_list ? lookup_in_scope(symbol_table.file_scope, declarator.name) : nullptr;
    if (!earlier || !earlier->is_function() || !earlier->type->has_prototype())
        return declarator.type;
    TypeRecord* type =
        with_return_type(earlier->type, declarator.type->return_type(), declarator.type->return_qualifiers());
    type->convention = declarator.type->convention;
    return type;
}

// After a conflict the result is a stand-in, so that the body is still checked.
SymbolRecord* declare_c_function(const Declarator& declarator, SymbolKind kind, SymbolFlags flags)
{
    int errors_before = diagnostics.error_count;
    auto segment = static_cast<int16_t>(current_segments.code);
    SymbolRecord* function = declare_symbol(declarator.name, symbol_table.file_scope, kind, type_to_declare(declarator),
                                            flags | definition_flags, segment);
    if (diagnostics.error_count == errors_before && function->is_function())
        return function;
    return new_symbol(declarator.name, nullptr, kind, declarator.type, flags | definition_flags, segment);
}

// The body sees the hidden parameters of the declaration, and the names and qualifiers of the definition.
ParameterNode* parameters_for_body(const ParameterNode* declared, ParameterNode* defined)
{
    if (!declared || !declared->is_hidden())
        return defined;
    ParameterNode* hidden = new_temp<ParameterNode>(*declared);
    hidden->next = parameters_for_body(declared->next, defined);
    return hidden;
}

// The body's scope is open.
void compile_definition(SymbolRecord* function, const Declarator& declarator, ParameterNode* parameters)
{
    function_body.start_position = {declarator.position.line, declarator.position.file};
    function_body.source_echo_handle = static_cast<int32_t>(declarator.position.source_echo);
    {
        // Whatever prototype there is, the arguments of an old-style definition arrive promoted.
        bool is_old_style = declarator.identifier_list != nullptr;
        ScopedValue as_defined(function->type, is_old_style ? declarator.type : function->type);
        begin_function_body(function, parameters);
    }
    compile_function_body();
}

SymbolKind kind_of_definition(const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    SymbolKind written = specifiers.static_inline ? SymbolKind::file_static : specifiers.storage_class;
    // A linkage specification before a single definition reads as `extern`.
    bool is_linkage = written == SymbolKind::external && linkage.current_linkage != Language::none;
    if (declarator.qualifying_class) {
        if (written == SymbolKind::file_static || (written == SymbolKind::external && !is_linkage))
            report_storage_class(written);
        return SymbolKind::global;
    }
    if (written == SymbolKind::external || specifiers.extern_inline)
        return SymbolKind::global;
    return written == SymbolKind::inline_keyword ? SymbolKind::file_static : written;
}

// C++ has no function without a prototype, so the names become the function's parameters.
bool adopt_old_style_parameters(Declarator& declarator)
{
    if (!parse_old_style_parameter_declarations(declarator.identifier_list))
        return false;
    declarator.type->parameters = declarator.identifier_list;
    declarator.type->function_flags.clear(FunctionFlag::no_prototype);
    return true;
}

SymbolRecord* declare_defined_function(const DeclSpecifiers& specifiers, Declarator& declarator, SymbolFlags flags)
{
    SymbolKind kind = kind_of_definition(specifiers, declarator);
    if (!cplusplus_mode)
        return declare_c_function(declarator, kind, flags | SymbolFlag::c_inline);
    SymbolRecord* function = declare_function({declarator, kind, flags | definition_flags | SymbolFlag::assigned,
                                               symbol_table.file_scope, Language::none, !specifiers.implicit_int,
                                               specifiers.storage_class == SymbolKind::inline_keyword});
    run_pending_access_checks(0, function, declarator.qualifying_class);
    drop_pending_access_checks(0);
    if (!function || !function->is_function())
        return nullptr;
    if (declarator.dispid != 0 && function->dispid != 0 && function->dispid != declarator.dispid)
        report_redeclaration_mismatch(function);
    if (declarator.dispid != 0)
        function->dispid = declarator.dispid;
    return function;
}

// A recorded body is compiled against the function's own type, so that takes the definition's `const` parameters.
void adopt_parameter_qualifiers(const SymbolRecord* function, const ParameterNode* defined)
{
    ParameterNode* declared = skip_hidden_parameters(function->type->parameters);
    for (; declared && defined; declared = declared->next, defined = defined->next)
        declared->qualifiers = defined->qualifiers;
}

void record_template_definition(SymbolRecord* function, bool is_inline)
{
    capture_template_params(function);
    record_inline_body(function, is_inline ? RecordedBody::template_inline_function : RecordedBody::template_function);
    propagate_template_body(function);
    accept(right_brace);
}

void record_inline_definition(SymbolRecord* function, bool was_used)
{
    record_inline_body(function);
    if (was_used)
        require_function_body(function);
    ScopedValue no_template(declaration.flags, {});
    precompile_recorded_body(function);
    reset_temp_pool();
    accept(right_brace);
}

// Under -V? each function gets a segment of its own, so that the linker can leave it out.
void choose_function_segment(SymbolRecord* function)
{
    if (CONFIG.function_virdefs && function->kind != SymbolKind::file_static) {
        function->flags.set(SymbolFlag::used);
        if (assign_virdef(function, current_segments.code) && !function->is_class_member())
            function->kind = SymbolKind::file_static;
    } else if (!function->has_virtual_segment()) {
        function->flags.clear(SymbolFlag::virtual_segment);
    }
}

// A C++ `main` that runs off its end returns 0, and nothing is lost by doing the same in C.
void finish_ordinary_body(bool end_reachable)
{
    const SymbolRecord* function = function_body.function;
    bool returns_value = !function_body.return_type->is_void();
    bool is_main = is_main_name(function->name) && !function->is_class_member();
    bool returns_zero = end_reachable && is_main && function_body.return_type->is_integral();
    if (returns_zero)
        emit_return(make_int_constant(0));
    finish_function_eh(end_reachable && !returns_zero ? BodyEnd::reachable : BodyEnd::unreachable);

    if (!end_reachable)
        return;
    if (returns_value && !(is_main && cplusplus_mode) && !pragmas.noretval)
        report_warning(Message::should_return_value);
    else if (!returns_value && !cplusplus_mode && function_body.return_kind_seen == ReturnKind::with_value)
        report_warning(Message::mixed_returns);
}

// Whether the end of the statements can be reached.
bool compile_statements(SymbolRecord* function)
{
    if (!at(left_brace)) {
        if (!at(end_of_input))
            report_error(Message::opening_brace_expected);
        return false;
    }
    gen_profiling_call(function);
    // A function that a body declares has the body's own linkage.
    bool has_own_linkage = !function->is_class_member() && !is_entry_point_name(function->name);
    ScopedValue body_linkage(linkage.current_linkage,
                             has_own_linkage && function->language == Language::c ? Language::c : Language::none);
    bool end_reachable = parse_compound_statement();
    report_undefined_labels();
    return end_reachable;
}

} // namespace

void define_c_function(Declarator& declarator, SymbolKind storage_class, SymbolFlags flags)
{
    SymbolKind kind = storage_class == SymbolKind::external ? SymbolKind::global : storage_class;
    SymbolRecord* function = declare_c_function(declarator, kind, flags);
    note_definition(function, declarator);
    open_function_scope();
    ParameterNode* parameters = declarator.type->parameters;
    if (declarator.identifier_list) {
        parameters = declarator.identifier_list;
        if (!parse_old_style_parameter_declarations(parameters)) {
            end_scope();
            return;
        }
        if (function->type->has_prototype())
            check_old_style_parameters(parameters, function);
    }
    compile_definition(function, declarator, parameters);
}

void define_function(const DeclSpecifiers& specifiers, Declarator& declarator, SymbolFlags flags)
{
    if (declarator.identifier_list && !adopt_old_style_parameters(declarator))
        return;
    SymbolRecord* function = declare_defined_function(specifiers, declarator, flags);
    if (!function)
        return skip_function_body();
    note_definition(function, declarator);

    bool is_inline = specifiers.storage_class == SymbolKind::inline_keyword || function->has(MemberFlag::has_body);
    if (syntax_only() || is_inline)
        adopt_parameter_qualifiers(function, declarator.type->parameters);
    if (syntax_only())
        return record_template_definition(function, is_inline);
    if (is_inline)
        return record_inline_definition(function, function->has(SymbolFlag::used));
    choose_function_segment(function);
    open_function_scope();
    compile_definition(function, declarator,
                       parameters_for_body(function->type->parameters, declarator.type->parameters));
}

void skip_function_body()
{
    while (!at_any(left_brace, right_brace, semicolon, end_of_input))
        next_token();
    if (at(left_brace))
        skip_balanced_tokens();
}

void open_function_scope()
{
    new_scope(symbol_table.current_scope, ScopeKind::block);
}

void compile_function_body()
{
    SymbolRecord* function = function_body.function;
    ScopedValue no_template(declaration.flags, {});
    ScopedValue no_deferring(access_state.defer_failures, false);
    ScopedValue own_namespace(symbol_table.current_namespace_scope, enclosing_namespace(function));

    pragmas.noretval = false;
    begin_function_eh();
    if (cplusplus_mode)
        register_parameter_destructors();
    if (function->is_constructor())
        begin_constructor_body();
    else if (function->is_destructor())
        begin_destructor_body();

    bool end_reachable = compile_statements(function);
    if (function->is_constructor())
        end_constructor_body();
    else if (function->is_destructor())
        end_destructor_body();
    else
        finish_ordinary_body(end_reachable);

    end_scope();
    end_function_body();
    // A body that is parsed in the middle of another shares that one's scopes and pools.
    if (inlining.depth == 0) {
        recycle_function_scopes();
        reset_temp_pool();
        reset_expr_node_pools();
    }
    accept(right_brace);
}

bool is_main_name(const NameRecord* name)
{
    return name == predefined_names.main || name == predefined_names.external_main;
}

bool is_entry_point_name(const NameRecord* name)
{
    return is_main_name(name) || name == predefined_names.dll_main || name == predefined_names.dll_entry_point;
}

void apply_entry_point_convention(Declarator& declarator)
{
    if (!is_entry_point_name(declarator.name) || symbol_table.current_namespace_scope)
        return;
    declarator.type = copy_type(declarator.type);
    declarator.type->convention =
        is_main_name(declarator.name) ? CallingConvention::cdecl_call : CallingConvention::stdcall;
}

} // namespace qz
