// A type is written as the declaration of nothing: the innermost type first, then the declarator parts from the inside
// out, with parentheses where an array or a function would otherwise bind tighter than the pointer to it.
#include "compiler/decl/names/type_text.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/printer.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {
namespace {

// Templates can make types whose text doubles with each level.
constexpr size_t longest_text = 16383;

constexpr std::string_view convention_texts[] = {"", "cdecl ", "pascal ", "_fastcall ", "fortran ", "__stdcall "};
constexpr std::string_view segment_texts[] = {"", "_es ", "_cs ", "_ss ", ""};

// One level of a type, linked to the level around it.
struct DeclaratorPart {
    const DeclaratorPart* outer;
    const TypeRecord* type;
    Qualifiers qualifiers;
};

enum class ClassQualifier { omit, include };

bool is_unnamed(const SymbolRecord* tag)
{
    return !tag || !tag->name || tag->name == predefined_names.unnamed || tag->name == predefined_names.empty;
}

std::string_view class_key_text(const TypeRecord* type)
{
    return type->has_trait(ClassTrait::class_key) ? "class" : type->is_union() ? "union" : "struct";
}

SpecialKind special_kind_of(const SymbolRecord* symbol)
{
    if (!cplusplus_mode || !symbol->name || !symbol->name->is_special())
        return symbol->special_kind;
    switch (symbol->name->code) {
    case constructor_name_code: return SpecialKind::constructor;
    case destructor_name_code: return SpecialKind::destructor;
    case conversion_name_code: return SpecialKind::conversion;
    default: return symbol->special_kind;
    }
}

bool is_found_unqualified(const SymbolRecord* symbol)
{
    const ScopedValue ambiguity{expr_state.ambiguity_found};
    SymbolRecord* found = lookup_identifier_quiet(
        symbol->name, symbol->name_space == NameSpace::tag ? NameSpace::tag : NameSpace::ordinary);
    for (; found; found = found->next_overload) {
        if (resolve_using_declaration(found) == symbol)
            return true;
    }
    return false;
}

class TextWriter {
public:
    explicit TextWriter(TextStyle style = TextStyle::normal) : style_(style) {}

    std::string finish()
    {
        text_.resize(std::min(text_.size(), longest_text));
        return std::move(text_);
    }

    void put(std::string_view text) { text_ += text; }
    void put_name(const NameRecord* name) { put(identifier_text(name)); }

    void put_type(const TypeRecord* type, Qualifiers qualifiers = {})
    {
        if (type && type->flags.has(TypeFlag::names_type))
            put("typename ");
        descend(nullptr, type, qualifiers);
    }

    void put_class_name(const TypeRecord* type)
    {
        if (!type->is_class())
            put_innermost_type(type);
        else if (is_unnamed(type->tag))
            put("struct");
        else
            put_qualified_name(type->tag, ClassQualifier::include);
    }

    // What its constructor is called.
    void put_bare_class_name(const TypeRecord* type)
    {
        if (type->is_class())
            put_name(class_template_name(type));
        else if (type->kind == TypeKind::template_reference)
            put_name(type->tag->name);
        else
            put_innermost_type(type);
    }

    void put_parameter_list(const TypeRecord* function)
    {
        put("(");
        const ParameterNode* first = function->has_prototype() ? skip_hidden_parameters(function->parameters) : nullptr;
        for (const ParameterNode* parameter = first; parameter; parameter = parameter->next) {
            put(parameter == first ? "" : ",");
            put_type(parameter->type, parameter->qualifiers);
        }
        if (function->is_variadic())
            put(first ? ",..." : "...");
        put(")");
    }

    void put_symbol(const SymbolRecord* symbol)
    {
        const TypeRecord* type = symbol->type;
        if (type && type->is_template_kind() && symbol->has(SymbolFlag::compiler_made)) {
            put_type(type);
        } else if (!type || !type->is_function() || symbol->is_typedef()) {
            put_qualified_name(symbol, ClassQualifier::include);
        } else {
            put_convention(type);
            put_qualified_name(symbol, ClassQualifier::include);
            put_parameter_list(type);
            put_trailing_qualifiers(symbol->qualifiers());
            put_exception_specification(type);
        }
    }

    void put_qualified_name(const SymbolRecord* symbol, ClassQualifier qualifier)
    {
        check_stack_depth();
        if (text_.size() > longest_text)
            return;
        if (const SymbolRecord* naming_typedef = links_of(symbol).naming_typedef;
            naming_typedef && style_ != TextStyle::full)
            symbol = naming_typedef;

        const SymbolRecord* named = primary_template_symbol(symbol);
        if (cplusplus_mode && named->owner && named->is_class_member()) {
            if (qualifier == ClassQualifier::include && !named->has(SymbolFlag::plain_name)) {
                put_class_name(named->owner);
                put("::");
            }
        } else {
            put_namespace_qualifier(named);
        }
        put_unqualified_name(named, symbol->type);
        put_template_arguments_of(symbol);
    }

private:
    void descend(const DeclaratorPart* outer, const TypeRecord* type, Qualifiers qualifiers)
    {
        check_stack_depth();
        if (text_.size() > longest_text)
            return;
        const DeclaratorPart part{outer, type, qualifiers};
        if (!type) {
            put("?");
            put_parts(outer);
        } else if (kind_classes(type->kind).has(TypeClass::address) || type->is_member_pointer()) {
            descend(&part, type->base, type->target_qualifiers);
        } else if (type->is_array() || type->is_closure()) {
            descend(&part, type->base, {});
        } else if (type->is_function()) {
            descend(&part, type->base, type->return_qualifiers());
        } else {
            put(qualifiers.has(Qualifier::is_const) ? "const " : "");
            put(qualifiers.has(Qualifier::is_volatile) ? "volatile " : "");
            put_innermost_type(type);
            put_parts(outer);
        }
    }

    void put_innermost_type(const TypeRecord* type)
    {
        switch (type->kind) {
        case TypeKind::class_type:
        case TypeKind::enumeration:
            if (!is_unnamed(type->tag) && !(type->is_enum() && is_unnamed_tag_name(type->tag->name)))
                put_qualified_name(type->tag, ClassQualifier::include);
            else
                put(type->is_enum() ? "enum" : class_key_text(type));
            break;
        case TypeKind::template_reference:
            if (type->tag->type->is_class())
                put_name(type->tag->name);
            else
                put_innermost_type(type->tag->type);
            put_template_arguments(type->parameters);
            break;
        case TypeKind::dependent_name:
            put_class_name(type->base);
            put("::");
            put_name(type->name);
            break;
        case TypeKind::template_parameter: put_template_parameter(type->template_parameter); break;
        default: put(type_kind_properties(type->kind).name);
        }
    }

    void put_template_parameter(const ParameterNode* parameter)
    {
        if (parameter && parameter->name)
            put_name(parameter->name);
        else
            put("{param" + std::to_string(parameter ? parameter->index : 0) + "}");
    }

    void put_parts(const DeclaratorPart* part)
    {
        if (!part)
            return;
        switch (part->type->kind) {
        case TypeKind::array:
            put_outer_parts(part);
            put_trailing_qualifiers(part->qualifiers);
            put_array_bound(part->type);
            break;
        case TypeKind::function:
            put_outer_parts(part);
            put_function_suffix(part->type, part->qualifiers);
            break;
        case TypeKind::closure:
            put(" (_closure ");
            put_parts(part->outer);
            put(")");
            if (const TypeRecord* method = part->type->base->base; method->is_function())
                put_function_suffix(method, part->qualifiers);
            break;
        default:
            put_pointer(part->type);
            put_trailing_qualifiers(part->qualifiers);
            put_parts(part->outer);
        }
    }

    void put_outer_parts(const DeclaratorPart* part)
    {
        const DeclaratorPart* outer = part->outer;
        const bool is_enclosed = outer && (outer->type->is_pointer_or_reference() || outer->type->is_member_pointer());
        put(is_enclosed ? " (" : "");
        put_parts(outer);
        put(is_enclosed ? ")" : "");
    }

    void put_array_bound(const TypeRecord* array)
    {
        put("[");
        if (array->template_parameter)
            put_template_parameter(array->template_parameter);
        else if (array->count != 0)
            put(std::to_string(array->count));
        put("]");
    }

    void put_pointer(const TypeRecord* pointer)
    {
        const bool is_to_function = pointer->base->is_function();
        put(is_to_function ? "" : " ");
        if (pointer->is_member_pointer()) {
            put(pointer->base->function_flags.has(FunctionFlag::is_far) ? "far " : "");
        } else if (pointer->kind != TypeKind::near_pointer) {
            put(type_kind_properties(pointer->kind).name);
            put(is_to_function ? " " : "");
        } else if (!is_to_function) {
            put(segment_texts[static_cast<size_t>(pointer->segment)]);
        }
        if (is_to_function)
            put_convention(pointer->base);
        if (pointer->is_member_pointer()) {
            put_class_name(pointer->member_class);
            put("::");
        }
        put(pointer->is_reference() ? "&" : "*");
    }

    void put_convention(const TypeRecord* function)
    {
        if (function->convention != default_calling_convention())
            put(convention_texts[static_cast<size_t>(function->convention)]);
    }

    void put_trailing_qualifiers(Qualifiers qualifiers)
    {
        put(qualifiers.has(Qualifier::is_const) ? " const" : "");
        put(qualifiers.has(Qualifier::is_volatile) ? " volatile" : "");
    }

    void put_function_suffix(const TypeRecord* function, Qualifiers qualifiers)
    {
        put_parameter_list(function);
        put_trailing_qualifiers(qualifiers);
        put_exception_specification(function);
    }

    void put_exception_specification(const TypeRecord* function)
    {
        if (!function->exception_spec)
            return;
        put(" throw(");
        for (const ExceptionSpecNode* entry = function->exception_spec; entry && entry->type; entry = entry->next) {
            put(entry == function->exception_spec ? "" : ",");
            put_type(entry->type, entry->qualifiers);
        }
        put(")");
    }

    void put_namespace_qualifier(const SymbolRecord* symbol)
    {
        const ScopeRecord* scope = symbol->namespace_scope;
        if (!scope || style_ == TextStyle::without_namespace ||
            (style_ == TextStyle::normal && symbol->name && is_found_unqualified(symbol)))
            return;
        put_qualified_name(scope->owner_namespace, ClassQualifier::omit);
        put("::");
    }

    void put_unqualified_name(const SymbolRecord* symbol, const TypeRecord* type)
    {
        const SpecialKind special_kind = special_kind_of(symbol);
        if (special_kind == SpecialKind::conversion && type && type->is_function()) {
            put("operator ");
            put_type(type->return_type(), type->return_qualifiers());
        } else if (special_kind >= SpecialKind::constructor && symbol->owner) {
            put(special_kind == SpecialKind::destructor ? "~" : "");
            put_bare_class_name(symbol->owner);
        } else {
            put(special_kind == SpecialKind::operator_function ? "operator " : "");
            put_name(symbol->name);
        }
    }

    void put_template_arguments_of(const SymbolRecord* symbol)
    {
        const TemplateLinks& links = links_of(symbol);
        const TemplateArg* list = links.arguments ? links.arguments : links.parameters;
        if (!list || special_kind_of(symbol) >= SpecialKind::conversion)
            return;
        put(symbol->special_kind == SpecialKind::operator_function ? " " : "");
        put_template_arguments(list);
    }

    void put_template_arguments(const TemplateArg* list)
    {
        put("<");
        for (const TemplateArg* argument = list; argument; argument = argument->next) {
            put(argument == list ? "" : ",");
            if (argument->flags.has(ParameterFlag::declared_parameter))
                put_parameter_name(argument);
            else if (argument->is_value_parameter())
                put_value(argument->value);
            else if (argument->is_template_parameter() && argument->type->is_class())
                put_name(argument->type->tag->name);
            else
                put_type(argument->type, argument->qualifiers);
        }
        put(text_.ends_with('>') ? " >" : ">");
    }

    void put_parameter_name(const TemplateArg* parameter)
    {
        if (parameter->name)
            put_name(parameter->name);
        else
            put(parameter->is_value_parameter() ? "(value)" : parameter->is_type_parameter() ? "(type)" : "(template)");
    }

    void put_value(const ExprNode* value)
    {
        if (value && value->kind == O_ADR)
            value = value->left;
        if (!value) {
            put("(value)");
        } else if (value->is_integer_constant()) {
            put(std::to_string(value->value));
        } else if ((value->kind == O_ID || value->kind == O_MEMPTR_CON) && value->symbol && value->symbol->name) {
            put("&");
            put_qualified_name(value->symbol, ClassQualifier::include);
        } else if (value->kind == O_TEMPLATE && value->flags.has(NodeFlag::saved_leaf)) {
            put_template_parameter(value->template_parameter);
        } else if (value->kind == O_NON_ZERO && !value->left) {
            put("sizeof(");
            put_type(value->type);
            put(")");
        } else {
            put(expr_text(value));
        }
    }

    std::string text_;
    TextStyle style_;
};

// An overloaded name has no type; a pointer to its first function is the nearest thing.
std::string argument_type_text(const ExprNode* argument)
{
    if (argument->kind == O_DTC_EXPR)
        argument = argument->left;
    const SymbolRecord* function = argument->symbol;
    if ((argument->kind != O_OVL_SYM && argument->kind != O_OVL_FLD) || !function || !function->is_function())
        return expr_type_text(argument);
    if (function->is_member_function() && !function->is_static_member())
        return type_text(make_member_pointer_for_class(function->qualifiers(), function->type, function->owner));
    return type_text(make_pointer_type(function->type));
}

} // namespace

std::string identifier_text(const NameRecord* name)
{
    if (!name)
        return "";
    return in_evaluator() ? evaluator->display_name(name) : std::string{name->view()};
}

std::string type_text(const TypeRecord* type, Qualifiers qualifiers, TextStyle style)
{
    TextWriter writer{style};
    writer.put_type(type, qualifiers);
    return writer.finish();
}

std::string type_text_without_namespace(const TypeRecord* type, Qualifiers qualifiers)
{
    return type_text(type, qualifiers, TextStyle::without_namespace);
}

std::string expr_type_text(const ExprNode* node)
{
    return type_text(node->type, make_qualifiers(node->is_const(), node->is_volatile()));
}

std::string class_name_text(const TypeRecord* type)
{
    if (!type || !type->is_class())
        return type_text(type);
    TextWriter writer;
    writer.put_class_name(type);
    return writer.finish();
}

std::string parameter_list_text(const TypeRecord* function)
{
    TextWriter writer;
    writer.put_parameter_list(function);
    return writer.finish();
}

std::string symbol_text(const SymbolRecord* symbol, TextStyle style)
{
    TextWriter writer{style};
    writer.put_symbol(symbol);
    return writer.finish();
}

std::string symbol_text_without_namespace(const SymbolRecord* symbol)
{
    return symbol_text(symbol, TextStyle::without_namespace);
}

std::string symbol_qualified_name(const SymbolRecord* symbol)
{
    TextWriter writer;
    writer.put_qualified_name(symbol, ClassQualifier::include);
    return writer.finish();
}

std::string symbol_simple_name(const SymbolRecord* symbol)
{
    TextWriter writer{TextStyle::without_namespace};
    writer.put_qualified_name(symbol, ClassQualifier::omit);
    return writer.finish();
}

std::string member_name_text(const SymbolRecord* symbol)
{
    return symbol->kind == SymbolKind::member ? symbol_qualified_name(symbol) : symbol_text(symbol);
}

std::string qualified_member_name_text(const TypeRecord* owner, const NameRecord* name)
{
    TextWriter writer;
    writer.put_class_name(owner);
    writer.put(name->code == destructor_name_code ? "::~" : "::");
    if (name->code == constructor_name_code || name->code == destructor_name_code)
        writer.put_bare_class_name(owner);
    else
        writer.put_name(name);
    return writer.finish();
}

std::string conversion_operator_text(const TypeRecord* type)
{
    return "operator " + type_text(type) + "()";
}

std::string special_member_name_text(const NameRecord* name, const TypeRecord* owner, const TypeRecord* conversion_type)
{
    switch (name->code) {
    case TokenCode::identifier:
    case TokenCode::kw_virtual: return identifier_text(name);
    case conversion_name_code: return conversion_operator_text(conversion_type);
    case constructor_name_code: return class_name_text(owner) + "()";
    case destructor_name_code: return "~" + class_name_text(owner) + "()";
    default: return "operator " + identifier_text(name);
    }
}

std::string call_signature_text(const SymbolRecord* function, const ExprNode* arguments)
{
    TextWriter writer;
    SymbolRecord plain = *function; // the call names the overload set, not its first template
    plain.template_links = nullptr;
    writer.put_qualified_name(function->template_links ? &plain : function, ClassQualifier::include);
    writer.put("(");
    for (; arguments && arguments->kind == O_ARG; arguments = arguments->right)
        writer.put(argument_type_text(arguments->left) + ",");
    writer.put(arguments ? argument_type_text(arguments) : "");
    writer.put(")");
    return writer.finish();
}

std::string copy_signature_text(const SymbolRecord* member, Qualifiers source_qualifiers)
{
    return symbol_qualified_name(member) + "(" + type_text(member->owner, source_qualifiers) + "&)";
}

} // namespace qz
