// Types and symbols written out in declarator syntax, for messages, the browser and type descriptors.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/decl/symbols/qualifiers.h"

#include <string>

namespace qz {

enum class TextStyle {
    normal, // names a namespace only where the name would not be found without it
    without_namespace,
    full, // names every namespace, and writes template instances out rather than by their typedefs
};

// In the evaluator, the display form of the name. Empty for null.
std::string identifier_text(const NameRecord* name);

std::string type_text(const TypeRecord* type, Qualifiers qualifiers = {}, TextStyle style = TextStyle::normal);
std::string type_text_without_namespace(const TypeRecord* type, Qualifiers qualifiers = {});
std::string expr_type_text(const ExprNode* node);
// The qualified name; "struct" for an unnamed class.
std::string class_name_text(const TypeRecord* type);
std::string parameter_list_text(const TypeRecord* function);

// The qualified name, and for a function its convention, parameters and qualifiers.
std::string symbol_text(const SymbolRecord* symbol, TextStyle style = TextStyle::normal);
std::string symbol_text_without_namespace(const SymbolRecord* symbol);
std::string symbol_qualified_name(const SymbolRecord* symbol);
std::string symbol_simple_name(const SymbolRecord* symbol);
// "Class::name" for a member, otherwise symbol_text().
std::string member_name_text(const SymbolRecord* symbol);
std::string qualified_member_name_text(const TypeRecord* owner, const NameRecord* name);

std::string conversion_operator_text(const TypeRecord* type);
// Spells out the name of an operator, a constructor or destructor of `owner`, or a conversion to `conversion_type`.
std::string special_member_name_text(const NameRecord* name, const TypeRecord* owner = nullptr,
                                     const TypeRecord* conversion_type = nullptr);
// The function's name with the types of a call's arguments.
std::string call_signature_text(const SymbolRecord* function, const ExprNode* arguments);
// Of an implicit copy constructor or assignment operator.
std::string copy_signature_text(const SymbolRecord* member, Qualifiers source_qualifiers);

} // namespace qz
