// The two kinds of C++ values that are several machine words: pointers to members, and closures. Each function here
// returns a replacement that is still to be lowered.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

TypeRecord* lowered_member_pointer_type(const TypeRecord* type);

ExprNode* lower_memptr_constant(ExprNode* constant);
ExprNode* lower_memptr_cast(ExprNode* cast);
ExprNode* convert_memptr_into(const ExprNode* variable, ExprNode* cast);
ExprNode* compare_member_pointers(ExprNode* comparison);
ExprNode* lower_memptr_call(ExprNode* call);

ExprNode* lower_closure_value(ExprNode* closure);
ExprNode* store_closure(const ExprNode* variable, ExprNode* closure);
ExprNode* compare_closures(ExprNode* comparison);

// One word of a variable, counted from 0. It is `unsigned` unless a type is given.
ExprNode* word_of(const ExprNode* variable, int index, TypeRecord* type = nullptr);

// Joins the comparisons of two words in the way that `comparison`, an O_EQ or O_NE, asks. `earlier` may be null.
ExprNode* compare_next_words(const ExprNode* comparison, ExprNode* earlier, ExprNode* left, ExprNode* right);

} // namespace qz
