// String literals. Their bytes go into the unit's string pool, and the tree addresses them by their offset in it.
#include "compiler/backend/object/string_pool.h"
#include "compiler/core/base/evaluator.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/unit/inline/inline.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

struct JoinedLiteral {
    std::string bytes; // with the closing zero
    TypeRecord* element;
};

// One wide part makes the whole literal wide, so all parts are read before any is encoded.
JoinedLiteral read_adjacent_literals()
{
    std::vector<Token> parts;
    for (; at(TokenCode::string_literal); next_token())
        parts.push_back(current_token);
    bool is_wide = std::any_of(parts.begin(), parts.end(), [](const Token& part) { return part.is_wide; });

    JoinedLiteral literal{.bytes = {}, .element = is_wide ? wide_char_type() : plain_char_type()};
    for (const Token& part : parts) {
        ScopedValue token{current_token, part};
        append_string_literal(literal.bytes, is_wide ? StringWidth::wide : StringWidth::narrow);
    }
    literal.bytes.append(type_size(literal.element), '\0');
    return literal;
}

uint32_t add_to_pool(const JoinedLiteral& literal)
{
    note_data_in_header();
    while (string_pool_size() % type_size(literal.element) != 0)
        append_string_pool_byte(0);
    uint32_t start = string_pool_size();
    append_string_pool_bytes({reinterpret_cast<const uint8_t*>(literal.bytes.data()), literal.bytes.size()});
    return CONFIG.merge_strings ? merge_pooled_string(start) : start;
}

} // namespace

ExprNode* parse_string_literal()
{
    if (in_evaluator())
        return evaluator->eval_string_literal();
    JoinedLiteral literal = read_adjacent_literals();
    if (expr_state.in_if_expression && !expr_state.unevaluated)
        return error_expr(Message::constant_expression_required);

    bool reaches_program = !expr_state.unevaluated && (!inlining.precompiling || expr_state.parsing_default_value);
    if (reaches_program)
        ensure_output_segments();
    uint32_t offset = reaches_program ? add_to_pool(literal) : 0;

    auto length = static_cast<uint32_t>(literal.bytes.size() / type_size(literal.element));
    ExprNode* leaf = make_leaf_node(O_ID, {}, make_array_type(literal.element, length), runtime_symbols.string_pool,
                                    static_cast<int32_t>(offset));
    leaf->flags.set(NodeFlag::string_literal);
    leaf->flags.set(NodeFlag::is_const, cplusplus_mode && CONFIG.is_ansi());
    ExprNode* address = make_address_node(leaf, literal.element);
    address->flags.set(NodeFlag::decayed);
    return address;
}

} // namespace qz
