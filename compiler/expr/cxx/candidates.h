// The choice among candidate functions, for the callers that need more than overload.h offers.
#pragma once

#include "compiler/expr/cxx/conversion_rank.h"
#include "compiler/unit/templates/template_state.h"

#include <span>

namespace qz {

enum class CallForm : uint8_t {
    ordinary,
    operator_call,       // the first argument is the object of a member candidate
    copy_initialization, // `explicit` constructors are no candidates
};

struct CallSite {
    ExprNode* arguments = nullptr;
    TypeRecord* object_type = nullptr; // of an ordinary member call: the pointer to the object
    ExplicitArguments explicit_arguments = {};
    CallForm form = CallForm::ordinary;
    Conversions conversions = Conversions::all;
};

struct Resolution : Choice {
    std::vector<Match> matches; // of the best candidate, one for each argument
    bool is_lenient = false;
};

// `sets` are heads of overload chains. Reports nothing.
Resolution select_best_viable_function(const CallSite& call, std::span<SymbolRecord* const> sets);

// Null after reporting that the call is ambiguous or that nothing matches.
SymbolRecord* resolve_call(const CallSite& call, std::span<SymbolRecord* const> sets);

// For the call of a class object: its conversion to the function pointer that suits the arguments best, or null.
SymbolRecord* resolve_overload_through_result(ExprNode* object, ExprNode* arguments);

} // namespace qz
