// Members of objects: named through `.` and `->`, through the implicit `this`, or through a member pointer.
// Objects are given by a pointer to them.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

enum class AccessCheck : uint8_t { skip, check };

// `qualifier` is the class written before the member's name, or null. A member function gives an O_MEM_FUNC.
ExprNode* make_member_selection(AccessCheck check, SymbolRecord* member, TypeRecord* qualifier, ExprNode* object);
ExprNode* select_object_member(SymbolRecord* member, TypeRecord* qualifier, ExprNode* object);

// Looks the name up first. `conversion_type` is the target of a conversion function's name.
ExprNode* make_qualified_member_access(TypeRecord* qualifier, NameRecord* name, ExprNode* object,
                                       TypeRecord* conversion_type = nullptr);

// Among the conversion functions of the class and its bases, the one to exactly `type`. Reports that there is none.
SymbolRecord* find_named_conversion(TypeRecord* class_type, TypeRecord* type, Qualifiers object_qualifiers);

// The class of `this`, if the code being compiled has one; else null.
TypeRecord* class_of_this();

// The value of an O_FIELD or O_OVL_FLD; any other expression as it is.
ExprNode* member_name_to_expr(ExprNode* node);

// `value`, after an object that it was selected from but does not need.
ExprNode* after_evaluating(ExprNode* object, ExprNode* value);

// The decayed leaf of a symbol.
ExprNode* make_symbol_reference(SymbolRecord* symbol);

// Calls a member function without arguments on `object`, which is the object itself and not a pointer.
ExprNode* make_implicit_member_call(SymbolRecord* function, ExprNode* object);

// `type(arguments)`; the list may be null.
ExprNode* make_functional_cast(ExprNode* arguments, TypeRecord* type);

// `object->*member_pointer` for a data member.
ExprNode* make_member_pointer_access(ExprNode* object, ExprNode* member_pointer);

// The address that a member pointer with a virtual-base word leads to, as a `result_type`: the object or its virtual
// base, plus the member pointer's offset word. `object` and `member_pointer` are variables, which are copied.
ExprNode* member_pointer_vbase_adjust(TypeRecord* result_type, ExprNode* object, ExprNode* member_pointer);

// Reports, once, that a special member could not be generated. Returns an error node.
ExprNode* report_cannot_generate_member(SymbolRecord* member);
bool could_not_be_generated(const SymbolRecord* member);

} // namespace qz
