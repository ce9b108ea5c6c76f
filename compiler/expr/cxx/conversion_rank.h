// How well an argument suits a parameter, for overload resolution.
#pragma once

#include "compiler/expr/cxx/overload.h"

#include <vector>

namespace qz {

// Greater is better.
enum class Rank : uint8_t {
    none,
    ellipsis,
    user_defined,
    standard,
    promotion,
    qualified_wider_pointer,
    wider_pointer,
    qualified,
    exact,
};

enum class Conversions : uint8_t { all, standard_only };

// What matters about a value that is to be converted.
struct ConversionSource {
    TypeRecord* type; // no reference
    Qualifiers qualifiers = {};
    ExprNode* expr = nullptr; // null for the result of a conversion function
    bool is_lvalue = false;
    bool is_class_temporary = false;
    bool is_null = false;
};

ConversionSource describe_source(ExprNode* expr);
ConversionSource describe_result(const SymbolRecord* conversion);

struct Match {
    Rank rank = Rank::none;
    // The language forbids it, but outside -A it is only warned of. It counts when nothing else is possible.
    bool is_lenient = false;
    TypeRecord* target = nullptr;
    SymbolRecord* function = nullptr; // of a user-defined conversion

    explicit operator bool() const { return rank != Rank::none; }
};

Match rank_type_conversion(const ConversionSource& source, TypeRecord* target, Conversions allowed);

// The object of a member operator, which may be a temporary, against a reference to the member's class.
Match rank_operator_object(const ConversionSource& object, TypeRecord* owner, Qualifiers this_qualifiers);

enum class Preference : int8_t { second = -1, neither = 0, first = 1 };

constexpr Preference prefer(bool first, bool second)
{
    return first == second ? Preference::neither : first ? Preference::first : Preference::second;
}

Preference compare_matches(const ConversionSource& source, const Match& first, const Match& second);

// The outcome of a search. With a rival it is ambiguous.
struct Choice {
    SymbolRecord* best = nullptr;
    SymbolRecord* rival = nullptr;

    SymbolRecord* unique() const { return rival ? nullptr : best; }
};

// Notes and, if asked to, reports an ambiguity. The result is the unique choice or null.
SymbolRecord* settle(Choice choice, Report report);

// A conversion function of the source's class or a converting constructor of the target's.
Choice choose_user_conversion(const ConversionSource& source, TypeRecord* target);
Choice choose_builtin_conversion(const ConversionSource& source, BuiltinMask mask);

// The conversion functions of a class, with those of its bases that it does not hide. With a target, templates are
// replaced by their instances for it.
std::vector<SymbolRecord*> visible_conversion_functions(TypeRecord* class_type, TypeRecord* target = nullptr);

} // namespace qz
