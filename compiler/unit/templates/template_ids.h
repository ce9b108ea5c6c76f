// Inside the engine: from a template and a list of arguments to the instance or reference that they name.
#pragma once

#include "compiler/unit/templates/substitution.h"

#include <optional>
#include <string>

namespace qz {

class ArgumentListBuilder {
public:
    void append(TemplateArg* argument)
    {
        (last_ ? last_->next : first_) = argument;
        last_ = argument;
    }

    TemplateArg* first() const { return first_; }

private:
    TemplateArg* first_ = nullptr;
    TemplateArg* last_ = nullptr;
};

TemplateArg* make_type_argument(QualifiedType type);
TemplateArg* make_template_argument(TypeRecord* template_type);
TemplateArg* make_value_argument(ExprNode* saved_value);
// The argument that names the parameter itself.
TemplateArg* make_identity_argument(ParameterNode* parameter);

bool template_values_equal(const ExprNode* a, const ExprNode* b);
// As template_args_equal(), and of the same length.
bool template_args_identical(const TemplateArg* a, const TemplateArg* b);
std::string template_param_display_name(const ParameterNode* parameter);

// Of a class template, a function template or a template template parameter.
ParameterNode* template_params(const SymbolRecord* named_template);

// A copy of the argument that is of the parameter's kind and, for a value, of its type under the current bindings.
// Null after a message.
TemplateArg* check_template_arg(const ParameterNode* parameter, const TemplateArg* argument);

// Checks the arguments of a class template and adds its defaults. Null after a message.
TemplateArg* check_template_args(SymbolRecord* named_template, const TemplateArg* arguments);

// The tag of an instance, of a template that names itself, or of a template reference. Null after a message.
SymbolRecord* instantiate_template_id(SymbolRecord* named_template, const TemplateArg* arguments);

// Whether the arguments are the parameters of a primary template, or the pattern of a partial specialization.
bool are_own_arguments(const TypeRecord* class_template, const TemplateArg* arguments);

// Instances hang on the name that spells them, which is not an identifier.
NameRecord* instance_key(const SymbolRecord* primary, const TemplateArg* arguments);
SymbolRecord* find_instance(const NameRecord* key, const SymbolRecord* primary, const TemplateArg* arguments);

// Under the current bindings. Nothing after a message.
std::optional<TemplateArg*> substitute_template_args(const TemplateArg* arguments);
SymbolRecord* substitute_template_name(SymbolRecord* named_template);
// Always a new record with new parameters. An array bound that was recorded is read as `context` sees it; without a
// context, in the current scope. The error type after a message.
TypeRecord* substitute_function_type(const TypeRecord* function, SymbolRecord* context = nullptr);

} // namespace qz
