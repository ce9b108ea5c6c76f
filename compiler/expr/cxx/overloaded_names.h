// Function and member names that are not called: the overload that suits a target type, and `&Class::member`.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// The function, member pointer or closure that an O_OVL_SYM, O_OVL_FLD or O_OVL_CLS means for the target type.
ExprNode* resolve_overloaded_name(ExprNode* name, TypeRecord* target);

// The same choice without messages; null if nothing matches.
SymbolRecord* match_overloaded_name(TypeRecord* target, ExprNode* name);

// Turns an O_FIELD into a member pointer constant where the language allows; else the node as it is.
ExprNode* make_member_pointer_constant(ExprNode* field);

} // namespace qz
