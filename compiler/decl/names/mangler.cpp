// A link name is "@", the enclosing namespaces and classes each followed by "@", the name, and for a function "$q" and
// one code for each parameter: `N::C::f(int, const char *)` is "@N@C@f$qipxc". A template's name and arguments stand
// between "%" signs.
#include "compiler/decl/names/mangler.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/names/link_codes.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/printer.h"
#include "compiler/unit/templates/template_state.h"

#include <cstdio>

namespace qz {
namespace {

constexpr std::string_view basic_type_codes[] = {"?", "c",  "zc", "uc", "b", "s", "us", "i", "ui",
                                                 "l", "ul", "j",  "uj", "f", "d", "g",  "v"};
constexpr std::string_view convention_codes[] = {"", "", "qp", "qr", "qf", "qs"};

// Keeps the first 250 characters, and appends four that are a hash of the end.
std::string cut_long_name(std::string name)
{
    constexpr std::string_view alphabet = "zyxwvutsrqponmlkjihgfedcba0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    constexpr size_t first_hashed = 234;
    constexpr size_t hash_length = 4;
    if (name.size() <= longest_uncut_link_name)
        return name;

    uint32_t hash = 0;
    for (const unsigned char c : std::string_view{name}.substr(first_hashed)) {
        hash = (hash << 4) + c;
        const uint32_t top = hash & 0xF0000000;
        hash = (hash ^ top >> 24) & ~top;
    }
    name.resize(longest_uncut_link_name + hash_length);
    for (size_t position = name.size(); position-- > longest_uncut_link_name; hash /= alphabet.size())
        name[position] = alphabet[hash % alphabet.size()];
    return name;
}

std::string_view operator_code(const SymbolRecord* function)
{
    const bool is_binary = count_parameters(function->type->parameters) >= 2;
    for (const OperatorCode& entry : operator_codes) {
        if (entry.token != function->name->code ||
            (entry.token == TokenCode::identifier && entry.text != function->name->view()))
            continue;
        const std::string_view code = is_binary ? entry.binary_code : entry.unary_code;
        return code.empty() ? "?" : code;
    }
    return "?";
}

// The position, from 1, of the first earlier item of the same type; 0 if none can be referred to.
size_t repeat_position(const ParameterNode* list, const ParameterNode* item)
{
    if (item->qualifiers.empty() && item->type->kind <= TypeKind::void_type)
        return 0;
    for (size_t position = 1; list != item && position < repeat_digits.size(); list = list->next, ++position) {
        if (same_type(list->type, item->type))
            return position;
    }
    return 0;
}

bool is_class_instance_tag(const SymbolRecord* tag)
{
    return tag->type->is_class() && tag->type->is_template_related() && tag->name->view().starts_with('@');
}

enum class Purpose { symbol, type_descriptor };
enum class LocalPrefix { omit, include };

class Mangler {
public:
    explicit Mangler(Purpose purpose = Purpose::symbol) : purpose_(purpose) {}

    std::string uncut() { return std::move(text_); }
    std::string finish() { return cut_long_name(std::move(text_)); }

    void put(std::string_view text) { text_ += text; }
    void put_number(int64_t number) { put(std::to_string(number)); }

    void put_symbol(const SymbolRecord* symbol)
    {
        if (symbol->name == predefined_names.vcall_thunk) {
            put_thunk_name(vcall_thunk_key(symbol));
        } else if (symbol->name == predefined_names.hidden_type_info) {
            const std::string_view prefix = symbol->has(SymbolFlag::describes_pointer) ? "@$xp$" : "@$xt$";
            put(mangle_type_descriptor_name(prefix, symbol->type, symbol->qualifiers()));
        } else {
            put_scope_prefix(symbol);
            if (symbol->is_function())
                put_function(symbol);
            else
                put_identifier(symbol->name);
        }
    }

    void put_symbol_or_plain_name(const SymbolRecord* symbol)
    {
        if (symbol->has(SymbolFlag::plain_name))
            put_identifier(symbol->name);
        else
            put_symbol(symbol);
    }

    void put_class_instance(const SymbolRecord* primary, const TemplateArg* arguments)
    {
        put("@");
        put_enclosing_scopes(primary);
        put_template_name(primary->name, arguments, is_pascal_template_name(primary->name->view()));
    }

    void put_described_type(const TypeRecord* type, Qualifiers qualifiers)
    {
        put_qualifiers(qualifiers);
        if (type->is_class() && type->class_info->local_prefix)
            put_class_qualifier(type->tag);
        else
            put_type(type);
    }

private:
    void put_identifier(const NameRecord* name)
    {
        if (name && name == predefined_names.unnamed_namespace)
            put(namespace_state.unnamed_namespace_name);
        else if (name && name != predefined_names.unnamed)
            put(name->view());
    }

    void put_qualifiers(Qualifiers qualifiers)
    {
        put(qualifiers.has(Qualifier::is_const) ? "x" : "");
        put(qualifiers.has(Qualifier::is_volatile) ? "w" : "");
    }

    // ---- Scopes

    void put_namespaces(const ScopeRecord* scope)
    {
        if (!scope)
            return;
        check_stack_depth();
        put_namespaces(scope->parent);
        put_identifier(scope->owner_namespace->name);
        put("@");
    }

    // Each followed by "@".
    void put_enclosing_scopes(const SymbolRecord* symbol)
    {
        check_stack_depth();
        if (symbol->is_class_member() && symbol->owner && symbol->owner->tag) {
            put_class_path(symbol->owner->tag, LocalPrefix::include);
            put("@");
        } else if (!symbol->has(SymbolFlag::plain_name)) {
            put_namespaces(symbol->namespace_scope);
        }
    }

    void put_class_path(const SymbolRecord* tag, LocalPrefix local_prefix)
    {
        if (is_class_instance_tag(tag)) {
            put(tag->name->view().substr(1));
            return;
        }
        put_enclosing_scopes(tag);
        const ClassInfo* info = tag->type->class_info;
        if (info && info->local_prefix && local_prefix == LocalPrefix::include) {
            put(info->local_prefix->view());
            put("@");
        }
        if (const TemplateArg* parameters = tag->type->links().parameters)
            put_template_name(tag->name, parameters, false);
        else
            put_identifier(tag->name);
    }

    void put_class_qualifier(const SymbolRecord* tag)
    {
        put("@");
        put_class_path(tag, LocalPrefix::include);
        put("@");
    }

    // A digit after the class tells how `this` is passed, and whether a virtual table has type information.
    void put_scope_prefix(const SymbolRecord* symbol)
    {
        put("@");
        put_enclosing_scopes(symbol);
        const TypeRecord* owner = symbol->is_class_member() ? symbol->owner : nullptr;
        if (!owner || !owner->is_class())
            return;
        const bool marks_rtti = owner->class_info->vtable_symbol == symbol && owner->has_model(ClassModel::rtti);
        if (owner->has_model(ClassModel::fast_this))
            put(marks_rtti ? "5" : "1");
        else if (marks_rtti)
            put("3");
    }

    // ---- Functions

    void put_function(const SymbolRecord* function)
    {
        const TypeRecord* type = function->type;
        const TemplateLinks& links = function->links();
        const TemplateArg* template_arguments = links.arguments ? links.arguments : links.parameters;
        put(template_arguments ? "%" : "");
        put_function_name(function);
        if (template_arguments) {
            put("$");
            put_item_codes(template_arguments);
            put("%");
        }

        put("$");
        put_qualifiers(function->qualifiers());
        put_signature(type);
        if (template_arguments) {
            put("$");
            put_qualifiers(type->return_qualifiers());
            put_type(type->return_type());
        }
    }

    void put_function_name(const SymbolRecord* function)
    {
        switch (function->special_kind) {
        case SpecialKind::none: put_identifier(function->name); break;
        case SpecialKind::operator_function:
            put("$b");
            put(operator_code(function));
            break;
        case SpecialKind::conversion:
            put("$o");
            put_type(function->type->return_type());
            break;
        case SpecialKind::constructor: put("$bctr"); break;
        case SpecialKind::destructor: put("$bdtr"); break;
        }
    }

    void put_signature(const TypeRecord* function)
    {
        put("q");
        const bool is_left_out = CONFIG.unmangled_conventions || function->convention == CallingConvention::pascal_call;
        if (purpose_ == Purpose::type_descriptor || !is_left_out)
            put(convention_codes[static_cast<size_t>(function->convention)]);
        put_item_codes(skip_hidden_parameters(function->parameters));
        put(function->is_variadic() ? "e" : "");
    }

    // The parameters of a function or the arguments of a template.
    void put_item_codes(const ParameterNode* list)
    {
        put(list ? "" : "v");
        for (const ParameterNode* item = list; item; item = item->next) {
            put_qualifiers(item->qualifiers);
            if (const size_t position = item->type ? repeat_position(list, item) : 0) {
                put("t");
                put(repeat_digits.substr(position, 1));
            } else {
                put_type(item->type);
            }
            if (item->is_value_parameter()) {
                put("$");
                put(value_letter(item));
                put_value(item);
                put("$");
            }
        }
    }

    void put_thunk_name(const VcallThunkKey& key)
    {
        char text[32];
        std::snprintf(text, sizeof text, "@$%cc%c$%c%X$%X$%X$", key.is_dynamic ? 'd' : 'v', key.fast_this ? '2' : '1',
                      'A' + key.convention, static_cast<uint16_t>(key.vtable_pointer_offset),
                      static_cast<uint16_t>(key.table_index), static_cast<uint16_t>(key.this_offset));
        put(text);
    }

    // ---- Templates

    void put_template_name(const NameRecord* name, const TemplateArg* arguments, bool has_pascal_form)
    {
        put("%");
        put_identifier(name);
        if (has_pascal_form) {
            put_pascal_arguments(arguments);
        } else {
            put("$");
            put_item_codes(arguments);
        }
        put("%");
    }

    void put_pascal_arguments(const TemplateArg* arguments)
    {
        for (const TemplateArg* argument = arguments; argument; argument = argument->next) {
            put("$");
            if (argument->is_value_parameter()) {
                put(value_letter(argument));
                put_type(argument->type);
                put("$");
                put_value(argument);
            } else {
                put("t");
                put_qualifiers(argument->qualifiers);
                put_type(argument->type);
            }
        }
    }

    // Null for a parameter, whose `value` would be its default.
    static const ExprNode* value_of(const TemplateArg* argument)
    {
        const ExprNode* value = argument->flags.has(ParameterFlag::declared_parameter) ? nullptr : argument->value;
        return value && value->kind == O_ADR && value->left->kind == O_ID ? value->left : value;
    }

    static std::string_view value_letter(const TemplateArg* argument)
    {
        const ExprNode* value = value_of(argument);
        switch (value ? value->kind : O_TEMPLATE) {
        case O_ID: return "g";
        case O_ICON: return "i";
        case O_LCON: return "j";
        case O_MEMPTR_CON: return value->symbol ? "m" : "i";
        case O_TEMPLATE: return "T";
        case O_UNDEF: return "";
        default: return "e";
        }
    }

    void put_value(const TemplateArg* argument)
    {
        const ExprNode* value = value_of(argument);
        if (!value) {
            put_number(argument->index);
        } else if (value->kind == O_ID && value->symbol) {
            put_enclosing_scopes(value->symbol);
            put_entity_name(value->symbol);
        } else if (value->is_integer_constant()) {
            put_number(value->kind == O_ICON ? static_cast<int32_t>(value->value) : value->value);
        } else if (value->kind == O_MEMPTR_CON) {
            put_member_pointer_value(value->symbol);
        } else if (value->kind == O_TEMPLATE) {
            put_number(value->template_parameter->index);
        } else if (value->kind != O_UNDEF) {
            put(expr_text(value, ExprTextForm::mangled));
        }
    }

    void put_member_pointer_value(const SymbolRecord* member)
    {
        if (!member) {
            put("0");
            return;
        }
        put_class_name_or_zero(member->owner, Length::omit);
        put("$");
        put_entity_name(member);
    }

    void put_entity_name(const SymbolRecord* symbol)
    {
        if (const TemplateArg* arguments = symbol->links().arguments)
            put_template_name(symbol->name, arguments, false);
        else
            put_identifier(symbol->name);
    }

    // ---- Types

    enum class Length { omit, include };

    void put_class_name_or_zero(const TypeRecord* type, Length length = Length::include)
    {
        if (!type || !type->tag) {
            put("0");
            return;
        }
        const size_t start = text_.size();
        put_class_path(type->tag, LocalPrefix::omit);
        if (length == Length::include)
            text_.insert(start, std::to_string(text_.size() - start));
        if (type->class_info && type->class_info->local_prefix) {
            put(type->class_info->local_prefix->view());
            put("@");
        }
    }

    void put_type(const TypeRecord* type)
    {
        check_stack_depth();
        while (type && put_type_level(type))
            type = type->base;
        put(type ? "" : "?");
    }

    // Returns whether the code goes on with the type's base.
    bool put_type_level(const TypeRecord* type)
    {
        switch (type->kind) {
        case TypeKind::near_pointer:
            put(type->is_reference() ? "r" : "p");
            put_qualifiers(type->target_qualifiers);
            return true;
        case TypeKind::far_pointer:
            put(type->is_reference() ? "m" : "n");
            put_qualifiers(type->target_qualifiers);
            return true;
        case TypeKind::far16_pointer: put(type->is_reference() ? "um" : "up"); return true;
        case TypeKind::array: put("a" + std::to_string(type->count) + "$"); return true;
        case TypeKind::function:
            put_signature(type);
            put("$");
            put_qualifiers(type->return_qualifiers());
            return true;
        case TypeKind::member_pointer:
            put("M");
            put_type(type->member_class);
            put_qualifiers(type->target_qualifiers);
            return true;
        case TypeKind::closure: put(type->object_pointer_kind == TypeKind::far_pointer ? "yf" : "yn"); return true;
        default: put_innermost_type(type); return false;
        }
    }

    void put_innermost_type(const TypeRecord* type)
    {
        switch (type->kind) {
        case TypeKind::segment_pointer: put("ur"); break;
        case TypeKind::class_type:
        case TypeKind::enumeration: put_class_name_or_zero(type); break;
        case TypeKind::bool_type: put("4bool"); break;
        case TypeKind::template_reference: put_template_name(type->tag->name, type->parameters, false); break;
        case TypeKind::dependent_name:
            put_type(type->base);
            put("@");
            put_identifier(type->name);
            break;
        case TypeKind::template_parameter:
            put("T");
            put_number(type->template_parameter->index);
            break;
        default: put(basic_type_codes[static_cast<size_t>(type->kind)]);
        }
    }

    std::string text_;
    Purpose purpose_;
};

bool goes_by_plain_name(const SymbolRecord* symbol)
{
    if (!cplusplus_mode)
        return true;
    return symbol->kind != SymbolKind::member && symbol->is_function() &&
           symbol->type->convention == CallingConvention::stdcall &&
           (symbol->language == Language::c || symbol->language == Language::pascal);
}

} // namespace

std::string mangle_symbol(const SymbolRecord* symbol)
{
    Mangler mangler;
    mangler.put_symbol(symbol);
    return mangler.uncut();
}

std::string mangle_name(const SymbolRecord* symbol)
{
    return goes_by_plain_name(symbol) ? std::string{symbol->name->view()} : cut_long_name(mangle_symbol(symbol));
}

std::string mangle_name_stdcall(const SymbolRecord* symbol)
{
    if (!goes_by_plain_name(symbol))
        return mangle_name(symbol);
    const uint32_t argument_bytes = target_int_size * count_parameters(symbol->type->parameters);
    return (CONFIG.underscores ? "_" : "") + mangle_name(symbol) + "@" + std::to_string(argument_bytes);
}

std::string mangle_name_with_suffix(const SymbolRecord* symbol, std::string_view suffix)
{
    Mangler mangler;
    mangler.put_symbol_or_plain_name(symbol);
    mangler.put(suffix);
    return mangler.finish();
}

std::string mangle_name_with_prefix(std::string_view prefix, const SymbolRecord* symbol)
{
    Mangler mangler;
    mangler.put("@");
    mangler.put(prefix);
    mangler.put_symbol_or_plain_name(symbol);
    return mangler.finish();
}

std::string mangle_type_descriptor_name(std::string_view prefix, const TypeRecord* type, Qualifiers qualifiers)
{
    Mangler mangler{Purpose::type_descriptor};
    mangler.put(prefix);
    mangler.put_described_type(type, qualifiers);
    return mangler.finish();
}

std::string mangle_instance_name(const SymbolRecord* primary_template, const ParameterNode* arguments)
{
    Mangler mangler;
    mangler.put_class_instance(primary_template, arguments);
    return mangler.finish();
}

} // namespace qz
