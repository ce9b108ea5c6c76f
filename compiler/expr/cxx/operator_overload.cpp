// The candidates for an operator are the left operand's member operators, the non-member operators that lookup finds,
// and the built-in operator, which a class operand reaches through one of its conversion functions.
#include "compiler/expr/cxx/operator_overload.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/argument_lookup.h"
#include "compiler/expr/cxx/candidates.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/walk.h"

#include <array>

namespace qz {
namespace {

// An operator's name, and the built-in types that a class may be converted to as its left and right operand.
struct OperatorInfo {
    TokenCode token = TokenCode::none;
    BuiltinMask left = {};
    BuiltinMask right = {};
};

constexpr auto operator_table = [] {
    std::array<OperatorInfo, expr_kind_count> table;
    auto add = [&](BuiltinMask left, BuiltinMask right,
                   std::initializer_list<std::pair<ExprKind, TokenCode>> operators) {
        for (auto [kind, token] : operators)
            table[static_cast<size_t>(kind)] = {token, left, right};
    };
    using enum TokenCode;
    constexpr BuiltinMask integral = BuiltinCategory::integral;
    constexpr BuiltinMask arithmetic = arithmetic_categories;
    constexpr BuiltinMask scalar = scalar_categories;
    constexpr BuiltinMask testable = scalar | BuiltinCategory::member_pointer;
    constexpr BuiltinMask lvalue = BuiltinCategory::lvalue;

    add(scalar, scalar, {{O_ADD, plus}, {O_SUB, minus}});
    add(arithmetic, arithmetic, {{O_MUL, star}, {O_DIV, slash}});
    add(integral, integral, {{O_MOD, percent}, {O_LSH, shift_left}, {O_RSH, shift_right}});
    add(integral, integral, {{O_AND, ampersand}, {O_OR, bar}, {O_XOR, caret}});
    add(lvalue | scalar, scalar, {{O_ASG, assign}});
    add(lvalue | scalar, arithmetic,
        {{O_ADA, plus_assign}, {O_SBA, minus_assign}, {O_INA, increment}, {O_DEA, decrement}});
    add(lvalue | arithmetic, arithmetic, {{O_MUA, star_assign}, {O_DVA, slash_assign}});
    add(lvalue | integral, integral,
        {{O_MOA, percent_assign}, {O_LSA, shift_left_assign}, {O_RSA, shift_right_assign}});
    add(lvalue | integral, integral, {{O_ANA, ampersand_assign}, {O_ORA, bar_assign}, {O_XRA, caret_assign}});
    add(testable, testable, {{O_EQ, equal}, {O_NE, not_equal}, {O_LAND, logical_and}, {O_LOR, logical_or}});
    add(scalar, scalar, {{O_GT, greater}, {O_LT, less}, {O_GE, greater_equal}, {O_LE, less_equal}});
    add(scalar, {}, {{O_NOP, plus}});
    add(testable, {}, {{O_NOT, exclamation}});
    add(arithmetic, {}, {{O_NEG, minus}});
    add(integral, {}, {{O_COM, tilde}});
    add({}, {}, {{O_ADR, ampersand}, {O_IND, star}, {O_SEQ, comma}, {O_ARWMUL, arrow_star}});
    add({}, {}, {{O_ARW, arrow}, {O_INDEX, left_bracket}});
    return table;
}();

bool must_be_member(ExprKind kind)
{
    return kind == O_ASG || kind == O_ARW || kind == O_INDEX;
}

// A member operator of the class being compiled does not hide the non-member ones.
SymbolRecord* find_visible_operators(NameRecord* name)
{
    SymbolRecord* set = lookup_identifier_quiet(name);
    if (set && !set->is_class_member())
        return set;
    for (ScopeRecord* scope = symbol_table.current_namespace_scope; scope && scope->is_namespace();
         scope = scope->parent)
        if ((set = lookup_in_scope(scope, name)))
            return set;
    return lookup_in_scope(symbol_table.file_scope, name);
}

// What a class operand may become, given the other operand.
BuiltinMask narrow_mask(ExprKind kind, BuiltinMask mask, bool is_left, const ExprNode* other)
{
    const TypeRecord* type = other->type;
    bool is_sum = kind == O_ADD || kind == O_ADA;
    bool is_difference = kind == O_SUB || kind == O_SBA;
    if (!is_sum && !is_difference && !is_comparison_kind(kind))
        return mask;

    if (type->is_pointer()) {
        if (is_sum || (is_difference && !is_left))
            return mask.without(is_sum ? BuiltinCategory::floating | BuiltinCategory::pointer
                                       : BuiltinCategory::floating);
        return mask & (BuiltinCategory::pointer | BuiltinCategory::lvalue);
    }
    bool excludes_pointer = is_comparison_kind(kind)
                                ? type->is_arithmetic() && !is_zero_literal(other)
                                : type->is_floating() || (is_difference && !is_left && type->is_arithmetic());
    return excludes_pointer ? mask.without(BuiltinCategory::pointer | BuiltinCategory::member_pointer) : mask;
}

ExprNode* make_operator_function_call(SymbolRecord* function, ExprNode* left, ExprNode* right)
{
    if (!function->is_member_function())
        return make_call(make_symbol_reference(function), right ? prepend_call_argument(left, right) : left);
    TypeRecord* object_class = left->type;
    if (!check_member_access(object_class, function))
        return make_error_node();
    ExprNode* object = address_of_object(left);
    return object->is_error() ? object : make_call(make_member_function_node(function, object, object_class), right);
}

// One use of an operator. `right` is null for a unary one.
class OperatorUse {
public:
    OperatorUse(ExprKind kind, ExprNode* left, ExprNode* right) : kind_{kind}, operands_{left, right} {}

    // False after an ambiguous member lookup.
    bool find_user_operator()
    {
        NameRecord* name = operator_function_name(kind_);
        ExprNode* left = operands_[0];
        ExprNode* arguments = operands_[1] ? prepend_call_argument(left, operands_[1]) : left;
        std::vector<SymbolRecord*> sets;
        if (!must_be_member(kind_)) {
            if (SymbolRecord* visible = name->symbol ? find_visible_operators(name) : nullptr)
                sets.push_back(visible);
            argument_dependent_lookup(name, arguments, sets);
        }
        if (left->type->is_class()) {
            // Every class has an assignment of its own, declared or not, which hides those of its bases.
            members_ = kind_ == O_ASG ? find_member(left->type, name) : lookup_member(left->type, name);
            if (kind_ != O_ASG && expr_state.ambiguity_found)
                return false;
            if (members_)
                sets.push_back(members_);
        }
        Conversions allowed = kind_ == O_ADR ? Conversions::standard_only : Conversions::all;
        if (!sets.empty())
            user_ = select_best_viable_function(
                {.arguments = arguments, .form = CallForm::operator_call, .conversions = allowed}, sets);
        return true;
    }

    bool has_user_operator() const { return user_.best != nullptr; }

    ExprNode* call_user_operator()
    {
        SymbolRecord* function = settle(user_, Report::yes);
        return function ? make_operator_function_call(function, operands_[0], operands_[1]) : make_error_node();
    }

    ExprNode* resolve()
    {
        if (!find_user_operator())
            return make_error_node();
        Preference user_against_builtin = compare_with_builtin();
        if (user_against_builtin != Preference::first && find_builtin_conversions())
            return user_against_builtin == Preference::second ? apply_builtin() : report_tie();
        if (has_user_operator())
            return call_user_operator();
        if (members_ && kind_ == O_ASG && !copies_own_class())
            return error_expr(Message::no_match, call_signature_text(members_, operands_[1]));
        return nullptr;
    }

    bool find_builtin_conversions()
    {
        const OperatorInfo& info = operator_table[static_cast<size_t>(kind_)];
        if (info.left.empty() || (kind_ == O_ASG && (has_user_operator() || copies_own_class())))
            return false;
        for (size_t i = 0; i < operands_.size() && operands_[i]; ++i) {
            if (!operands_[i]->type->is_class())
                continue;
            BuiltinMask mask = i == 0 ? info.left : info.right;
            if (const ExprNode* other = operands_[1 - i])
                mask = narrow_mask(kind_, mask, i == 0, other);
            ConversionSource source = describe_source(operands_[i]);
            conversions_[i] = is_condition_kind(kind_) && !is_comparison_kind(kind_)
                                  ? choose_user_conversion(source, bool_type())
                                  : choose_builtin_conversion(source, mask);
            if (!conversions_[i].best || (has_user_operator() && has_no_arithmetic(conversions_[i].best)))
                return false;
        }
        return true;
    }

    // Null if no operand is a class, so that the caller goes on with the operands as they are.
    ExprNode* apply_builtin()
    {
        if (!conversions_[0].best && !conversions_[1].best)
            return nullptr;
        for (size_t i = 0; i < operands_.size(); ++i) {
            if (!conversions_[i].best)
                continue;
            SymbolRecord* function = settle(conversions_[i], Report::yes);
            operands_[i] = function ? make_implicit_member_call(function, operands_[i]) : make_error_node();
        }
        return make_operator_expr(kind_, operands_[0], is_increment_kind(kind_) ? nullptr : operands_[1]);
    }

private:
    bool copies_own_class() const
    {
        const bool has_declared_copy = operands_[0]->type->has_trait(ClassTrait::has_assignment);
        return !has_declared_copy && operands_[1]->type->is_class() &&
               is_base_or_same_class(operands_[0]->type, operands_[1]->type);
    }

    // Nothing can be added to a pointer to `void` or to an incomplete class.
    bool has_no_arithmetic(const SymbolRecord* conversion) const
    {
        const TypeRecord* result = describe_result(conversion).type;
        return (kind_ == O_ADD || kind_ == O_SUB) && result->is_pointer() &&
               (result->base->is_void() || (result->base->is_class() && result->base->size == 0));
    }

    // `first` for the user's function. The built-in operator takes a class operand by a user-defined conversion, and
    // any other by a standard one.
    Preference compare_with_builtin() const
    {
        if (!has_user_operator() || user_.is_lenient)
            return Preference::second;
        bool user_better = false;
        bool builtin_better = false;
        for (size_t i = 0; i < user_.matches.size(); ++i) {
            Rank builtin = operands_[i]->type->is_class() ? Rank::user_defined
                           : operands_[1]                 ? Rank::standard
                                                          : Rank::promotion;
            user_better |= user_.matches[i].rank > builtin;
            builtin_better |= user_.matches[i].rank < builtin;
        }
        return prefer(user_better, builtin_better);
    }

    ExprNode* report_tie() const
    {
        const SymbolRecord* conversion = conversions_[0].best ? conversions_[0].best : conversions_[1].best;
        return error_expr(Message::ambiguity, symbol_text(user_.best, TextStyle::full),
                          conversion ? symbol_text(conversion, TextStyle::full)
                                     : special_member_name_text(user_.best->name));
    }

    ExprKind kind_;
    std::array<ExprNode*, 2> operands_;
    SymbolRecord* members_ = nullptr;
    Resolution user_;
    std::array<Choice, 2> conversions_ = {};
};

} // namespace

NameRecord* operator_function_name(ExprKind kind)
{
    TokenCode token = operator_table[static_cast<size_t>(kind)].token;
    return token == TokenCode::none ? nullptr : keyword_name(token);
}

ExprNode* overload_unary_operator(ExprKind kind, ExprNode* operand)
{
    return overload_binary_operator(kind, operand, nullptr);
}

ExprNode* overload_binary_operator(ExprKind kind, ExprNode* left, ExprNode* right)
{
    return operator_function_name(kind) ? OperatorUse{kind, left, right}.resolve() : nullptr;
}

ExprNode* overload_increment(ExprKind kind, Fixity fixity, ExprNode* operand)
{
    bool is_class = operand->type->is_class();
    if (!is_class && !(operand->type->is_enum() && expr_state.enum_operators_declared))
        return nullptr;

    // The postfix operator is told from the prefix one by a second parameter.
    OperatorUse written{kind, operand, fixity == Fixity::postfix ? make_int_constant(0) : nullptr};
    if (!written.find_user_operator())
        return make_error_node();
    if (written.has_user_operator())
        return written.call_user_operator();

    ExprNode* result = nullptr;
    if (fixity == Fixity::prefix) {
        result =
            overload_binary_operator(compound_assignment_of(kind), operand, make_int_constant(1, TypeKind::short_type));
    } else if (OperatorUse prefix{kind, operand, nullptr}; prefix.find_user_operator() && prefix.has_user_operator()) {
        report_warning(Message::prefix_used_as_postfix, expr_operator_text(kind));
        result = prefix.call_user_operator();
    } else if (written.find_builtin_conversions()) {
        result = written.apply_builtin();
    }
    return result || !is_class ? result : error_expr(Message::illegal_structure_operation);
}

} // namespace qz
