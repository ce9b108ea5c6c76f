// The linker's names for symbols. C++ names are mangled; C names get a prefix that tells their calling convention.
#include "compiler/backend/object/object_names.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/omf.h"
#include "platform/text.h"

namespace qz {
namespace {

enum class NameForm : uint8_t { internal, exported };

bool has_convention(const SymbolRecord* symbol, CallingConvention convention)
{
    return symbol->is_function() && symbol->type->convention == convention;
}

bool lies_in_unnamed_namespace(const SymbolRecord* symbol)
{
    return symbol->namespace_scope->owner_namespace->name == predefined_names.unnamed_namespace;
}

std::string_view prefix_of(const SymbolRecord* symbol, NameForm form)
{
    if (symbol->type && symbol->type->is_template_instance())
        return "";
    if (has_convention(symbol, CallingConvention::fastcall))
        return "@";
    bool has_underscore = form == NameForm::internal && CONFIG.underscores && !symbol->has(SymbolFlag::no_underscore);
    return has_underscore && !symbol->is_namespace() ? "_" : "";
}

std::string link_name(SymbolRecord* symbol, SymbolKind kind, NameForm form)
{
    bool decorated = uses_decorated_name(symbol);
    std::string name = !decorated                   ? std::string(symbol_name_or_default(symbol))
                       : form == NameForm::exported ? mangle_name_stdcall(symbol)
                                                    : mangle_name(symbol);
    if (kind != SymbolKind::file_static && kind != SymbolKind::anonymous_union_member) {
        if (symbol->has(SymbolFlag::pascal_name))
            name = platform::upper_case(name);
        else if (!decorated)
            name.insert(0, prefix_of(symbol, form));
    }
    return name.substr(0, omf::max_name_length);
}

} // namespace

bool uses_decorated_name(SymbolRecord* symbol)
{
    if (symbol->kind == SymbolKind::label)
        return false;
    bool is_stdcall = has_convention(symbol, CallingConvention::stdcall);
    if (!cplusplus_mode)
        return is_stdcall;

    if (symbol->name == predefined_names.hidden_type_info)
        return true;
    if (symbol->has(SymbolFlag::plain_name))
        return false;
    if (symbol->is_class_member() || symbol->name == predefined_names.vcall_thunk)
        return true;
    bool is_c_function = symbol->is_function() && (symbol->language == Language::c);
    if (symbol->is_function() && (is_stdcall || (!is_c_function && symbol->language != Language::pascal)))
        return true;
    if (!symbol->namespace_scope)
        return false;
    return lies_in_unnamed_namespace(symbol) ||
           (symbol->is_function() ? !is_c_function : !symbol->has(SymbolFlag::c_linkage));
}

std::string object_module_name(SymbolRecord* symbol)
{
    return link_name(symbol, symbol->kind, NameForm::internal);
}

std::string public_object_name(SymbolRecord* symbol)
{
    return link_name(symbol, SymbolKind::global, NameForm::internal);
}

std::string export_name(SymbolRecord* symbol)
{
    return link_name(symbol, symbol->kind, NameForm::exported);
}

bool is_pascal_vtable_symbol(SymbolRecord* symbol)
{
    const TypeRecord* owner = symbol->owner;
    return owner && owner->is_pascal_class() && owner->class_info->vtable_symbol == symbol;
}

bool is_type_info_symbol(SymbolRecord* symbol)
{
    return symbol->has(SymbolFlag::describes_pointer) && symbol->name == predefined_names.hidden_type_info;
}

bool is_builtin_runtime_symbol(SymbolRecord* symbol)
{
    const RuntimeSymbols& known = runtime_symbols;
    return symbol == known.exception_list || symbol == known.stack_base || symbol == known.tls_array ||
           symbol == known.abnormal_termination;
}

} // namespace qz
