// The `new` and `delete` expressions. Both are parsed from their keyword on.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// `scope` is where the operator function is looked up: the namespace that qualified the keyword, or the file scope.
// `global` says that `::` stood before it, which passes over the class's own operator.
ExprNode* parse_new_expression(ScopeRecord* scope, bool global);
ExprNode* parse_delete_expression(ScopeRecord* scope, bool global);

// `T(arguments)` for a Pascal-family class, whose constructor allocates. The current token is the `(`.
ExprNode* make_pascal_object_construction(TypeRecord* class_type);

} // namespace qz
