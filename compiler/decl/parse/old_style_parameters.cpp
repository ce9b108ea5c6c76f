// The definition `f(a, b) char *a; { ... }`. Its callers promote their arguments, so a prototype agrees with it when it
// has the promoted types.
#include "compiler/decl/parse/old_style_parameters.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

using enum TokenCode;

namespace {

void declare_old_style_parameter(const Declarator& declarator, SymbolKind storage_class, ParameterNode* parameter)
{
    while (parameter && parameter->name != declarator.name)
        parameter = parameter->next;
    if (!parameter)
        return report_error_name(Message::not_a_parameter, declarator.name);
    if (parameter->type)
        return report_duplicate_name(declarator.name);
    if (declarator.type->is_void())
        return report_error(Message::void_value_not_allowed);
    set_parameter_type(*parameter, declarator.type, declarator.qualifiers);
    parameter->flags.set(ParameterFlag::is_register, storage_class == SymbolKind::register_keyword);
}

bool parse_one_declaration(ParameterNode* identifier_list)
{
    DeclSpecifiers specifiers = parse_decl_specifiers();
    if (!specifiers.type)
        return false;
    SymbolKind storage_class = specifiers.storage_class;
    if (storage_class != SymbolKind::register_keyword && storage_class != SymbolKind::typedef_name)
        reject_storage_class(specifiers);
    do {
        Declarator declarator = parse_declarator(specifiers, DeclaratorContext::plain);
        if (!declarator.type)
            return false;
        if (storage_class == SymbolKind::typedef_name)
            declare_symbol(declarator.name, symbol_table.file_scope, storage_class, declarator.type,
                           qualifier_flags(declarator.qualifiers));
        else
            declare_old_style_parameter(declarator, storage_class, identifier_list);
    } while (accept(comma));
    return expect(semicolon, Message::comma_expected);
}

TypeRecord* promoted(TypeRecord* type)
{
    if (type->kind == TypeKind::float_type)
        return basic_type(TypeKind::double_type);
    return type->kind < TypeKind::int_type || type->is_bool() ? int_type() : type;
}

bool agrees_with_prototype(TypeRecord* declared, const TypeRecord* prototype)
{
    if (same_type(promoted(declared), prototype))
        return true;
    // A small integer takes up a whole word either way.
    return promoted(declared) != declared && declared->is_integral() && !CONFIG.is_ansi();
}

} // namespace

bool parse_old_style_parameter_declarations(ParameterNode* identifier_list)
{
    // An identifier list belongs to a definition only. Read on from the `;`, not into the next declaration.
    if (at(semicolon)) {
        report_error(Message::declaration_expected);
        return false;
    }
    while (!at_any(left_brace, right_brace, end_of_input)) {
        if (starts_declaration()) {
            if (!parse_one_declaration(identifier_list))
                return false;
            continue;
        }
        report_error(Message::declaration_expected);
        while (!at_any(left_brace, right_brace, end_of_input) && !accept(semicolon))
            next_token();
    }
    for (ParameterNode* parameter = identifier_list; parameter; parameter = parameter->next) {
        if (!parameter->type)
            parameter->type = int_type();
    }
    return true;
}

void check_old_style_parameters(ParameterNode* identifier_list, SymbolRecord* function)
{
    ParameterNode* defined = identifier_list;
    ParameterNode* declared = function->type->parameters;
    for (; defined && declared; defined = defined->next, declared = declared->next) {
        if (!agrees_with_prototype(defined->type, declared->type))
            report_error_name(Message::named_argument_mismatch, defined->name);
        declared->name = defined->name;
    }
    if (declared || (defined && !function->type->is_variadic()))
        report_error_name(Message::redeclaration_type_mismatch, function->name);
}

} // namespace qz
