// Where the scanner and the expression parser need each other: the values of floating literals, the conditions of #if,
// and the evaluator's texts.
#include "compiler/expr/parse/scanner_services.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/preprocess/conditionals.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/extended_real.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

long double real_literal_value(std::string_view text, LiteralType type)
{
    switch (type) {
    case LiteralType::single_float: return ldouble_parse(text, RealFormat::single);
    case LiteralType::long_double: return ldouble_parse(text, RealFormat::extended);
    default: return ldouble_parse(text, RealFormat::double_precision);
    }
}

bool parse_directive_condition()
{
    return parse_constant_expression(ConstantUse::directive).value != 0;
}

void begin_text_parse(std::string_view text)
{
    compiler_state = CompilerState::evaluating;
    reset_property_lowering();
    function_body.return_type = int_type();
    // The text lives with the trees parsed from it, which the evaluator gives up before each request; kept any
    // longer, every evaluation and every condition of a breakpoint hit left its text behind for the session.
    begin_text_scan(copy_text_to_node_pool(text));
}

ExprNode* parse_expression_text(std::string_view text, TextEnd end)
{
    bool is_list = end == TextEnd::comma_or_end;
    begin_text_parse(text);
    ExprNode* tree = parse_expression(is_list ? ParseMode::assignment : ParseMode::full);
    if (!at(TokenCode::end_of_input) && !(is_list && at(TokenCode::comma)))
        report_error(Message::expression_syntax);
    return tree;
}

} // namespace qz
