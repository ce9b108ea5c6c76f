// The names and operator texts of the node kinds.
#include "compiler/expr/tree/kind.h"

#include <iterator>

namespace qz {
namespace {

struct KindTexts {
    std::string_view name;
    std::string_view operator_text = {};
};

// clang-format off
constexpr KindTexts kind_texts[] = {
    {"O_UNDEF", "<error>"}, {"O_ID"}, {"O_ICON"}, {"O_LCON"}, {"O_FCON"}, {"O_MEMPTR_CON"},
    {"O_REG"}, {"O_AUTO"}, {"O_PARAM"}, {"O_ELLIPSIS", "..."},
    {"O_ADD", "+"}, {"O_SUB", "-"}, {"O_MUL", "*"}, {"O_DIV", "/"}, {"O_MOD", "%"},
    {"O_LSH", "<<"}, {"O_RSH", ">>"}, {"O_AND", "&"}, {"O_OR", "|"}, {"O_XOR", "^"},
    {"O_ASG", "="}, {"O_ADA", "+="}, {"O_SBA", "-="}, {"O_MUA", "*="}, {"O_DVA", "/="}, {"O_MOA", "%="},
    {"O_LSA", "<<="}, {"O_RSA", ">>="}, {"O_ANA", "&="}, {"O_ORA", "|="}, {"O_XRA", "^="},
    {"O_EQ", "=="}, {"O_NE", "!="}, {"O_GT", ">"}, {"O_LT", "<"}, {"O_GE", ">="}, {"O_LE", "<="},
    {"O_INA", "++"}, {"O_DEA", "--"}, {"O_QUES", "?"}, {"O_CO", ":"}, {"O_LAND", "&&"}, {"O_LOR", "||"},
    {"O_LSEQ", ","}, {"O_SEQ", ","}, {"O_ARG"}, {"O_SBP", "-"}, {"O_ADP", "+"},
    {"O_DOTMUL", ".*"}, {"O_ARWMUL", "->*"},
    {"O_NOP", "+"}, {"O_NEG", "-"}, {"O_COM", "~"}, {"O_NOT", "!"}, {"O_IND", "*"}, {"O_ADR", "&"},
    {"O_ARW", "->"}, {"O_INDEX", "[]"}, {"O_COPY", "="}, {"O_CAST", "()"},
    {"O_CALL"}, {"O_CALL_MPTR"}, {"O_CALL_MFUN"}, {"O_FLD"}, {"O_PARAM_CPP"}, {"O_FIELD"}, {"O_MEM_FUNC"},
    {"O_DEP_FUNC"}, {"O_CLOSURE"}, {"O_PROPERTY"}, {"O_TEMPLATE"}, {"O_CAST_CPTR"}, {"O_CAST_MPTR"},
    {"O_NON_ZERO"}, {"O_DTC_EXPR"}, {"O_DEST_LST"}, {"O_OVL_SYM"}, {"O_OVL_FLD"}, {"O_OVL_CLS"},
};
// clang-format on
static_assert(std::size(kind_texts) == expr_kind_count);

} // namespace

std::string_view expr_kind_name(ExprKind kind)
{
    return kind_texts[static_cast<int>(kind)].name;
}

std::string_view expr_operator_text(ExprKind kind)
{
    return kind_texts[static_cast<int>(kind)].operator_text;
}

} // namespace qz
