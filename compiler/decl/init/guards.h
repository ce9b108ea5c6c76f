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

    // A temporary that a reference is bound to must live as long as the reference, so it is made a static object.
    // `tree` is the binding of the variable to `initializer`, and the result takes its place.
    ExprNode* keep_bound_temporary(const ExprNode* initializer, ExprNode* tree);

    // Also has the variable destroyed at the end of the program.
    void finish();

    bool empty() const { return !has_code_; }

private:
    void emit_guarded_init_statement(ExprNode* tree, CleanupNode* mark);
    void finish_init_guard();
    void make_init_guard_flag();

    SymbolRecord* variable_;
    SymbolRecord* guard_ = nullptr;
    LabelHandle guard_label_ = nullptr;
    SymbolRecord* bound_object_ = nullptr; // what a reference was bound to, in place of a temporary
    bool has_code_ = false;
};

} // namespace qz
