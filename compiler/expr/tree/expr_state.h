// What the parts of the expression analysis, and the code generators of the front end, tell one another.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/core/base/source_position.h"
#include "compiler/expr/tree/node.h"

namespace qz {

struct ExprState {
    // Raised around code that the compiler makes or replays. Parameters then count their uses, and the browser
    // records no references.
    int generated_code_depth = 0;

    // Raised while a call is expanded in place; uses of static symbols are marked afterwards.
    int inline_expansion_depth = 0;

    // Set while the default arguments of a parameter list are parsed, and while one of their values is built.
    bool parsing_default_arguments = false;
    bool parsing_default_value = false;

    // Set while the operand of `sizeof` is parsed: it needs no string data and no function bodies.
    bool unevaluated = false;

    // Set while the expression of an `#if` or a `#pragma` is parsed, where an unknown name is 0.
    bool in_if_expression = false;

    // An operator function with a parameter of enumeration type has been declared.
    bool enum_operators_declared = false;

    // The last member lookup or overload resolution met an ambiguity, and has reported it if it was asked to.
    bool ambiguity_found = false;

    // Where the name that the parser has read last stands. By the time that the use of a name is known the scanner
    // has read the token after it, which may stand on a later line.
    SourcePosition name_position{};

    // While a name that has been read is made into an expression, or a call of it is resolved: where the browser
    // notes the uses that it meets. Unknown elsewhere, where uses are noted where the scanner is.
    SourcePosition use_position{};

    void visit_roots(RootVisitor& visit) { visit.values(enum_operators_declared); }
};

extern ExprState expr_state;

} // namespace qz
