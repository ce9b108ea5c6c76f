// What the parts of the folder share among themselves.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// `a op b` for + * & | ^, wrapped to 64 bits and without any message.
int64_t combine_constants(ExprKind op, int64_t a, int64_t b);

// Regroups a chain of one associative integer or pointer operator so that its constants meet on the right, or in the
// offset of an address. The operands are folded already. The result may be a node of another kind.
ExprNode* reassociate(ExprNode* node);

// A folded tree as a value of `type`, which has the same size.
ExprNode* retype_folded(TypeRecord* type, ExprNode* tree);

} // namespace qz
