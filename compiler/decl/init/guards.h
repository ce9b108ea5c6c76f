// The part of a static variable's initialization that takes code, and the flag that has it run only once.
#pragma once

#include "compiler/expr/stmt/emit.h"

namespace qz {

struct CleanupNode;

// A static local is initialized when control first passes its declaration, every other variable at start-up.
class RunTimeInitialization {
public:
    explicit RunTimeInitialization(SymbolRecord* variable) : variable_(variable) {}

    // `tree` stores into the variable. The temporaries pushed since `mark` die after it.
    void add(ExprNode* tree, CleanupNode* mark);

    // Also has the variable destroyed at the end of the program.
    void finish();

    bool empty() const { return !has_code_; }

private:
    void emit_guarded_init_statement(ExprNode* tree, CleanupNode* mark);
    void finish_init_guard();
    void make_init_guard_flag();
    void keep_bound_temporary(ExprNode*& tree);

    SymbolRecord* variable_;
    SymbolRecord* guard_ = nullptr;
    LabelHandle guard_label_ = nullptr;
    SymbolRecord* bound_object_ = nullptr; // what a reference was bound to, in place of a temporary
    bool has_code_ = false;
};

} // namespace qz
