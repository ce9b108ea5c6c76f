// Recording a body. The tokens are only skimmed, for the words that rule out an expansion in place.
#include "compiler/core/base/kibitz.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/expr/asm/asm_statement.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/instances.h"

namespace qz {

namespace {

class BodySkimmer {
public:
    explicit BodySkimmer(RecordedBody kind)
        : judges_keywords_(kind == RecordedBody::inline_function),
          candidate_(CONFIG.inline_expansion && kind != RecordedBody::template_function)
    {
    }

    // From the `{` to its `}`.
    void skim()
    {
        for (int depth = 0;; next_token()) {
            if (at(TokenCode::end_of_input)) {
                report_error(Message::compound_missing_brace);
                return;
            }
            if (at(TokenCode::right_brace) && --depth == 0)
                return;
            depth += at(TokenCode::left_brace);
            examine_token();
        }
    }

    bool candidate() const { return candidate_; }
    bool holds_completion_point() const { return completion_point_; }

private:
    void examine_token()
    {
        bool after_class_key = std::exchange(in_class_head_, false);
        if (at_any(TokenCode::kw_struct, TokenCode::kw_union, TokenCode::kw_class))
            in_class_head_ = true;
        else if (after_class_key && at(TokenCode::identifier))
            in_class_head_ = true;
        else if (after_class_key && at_any(TokenCode::left_brace, TokenCode::colon))
            refuse("local classes");
        else if (at(TokenCode::kw_asm))
            skip_assembler();
        else if (at(TokenCode::completion_point))
            completion_point_ = true;
        else if (judges_keywords_ && needs_statement_form(current_token.code))
            refuse(token_name(current_token.code));
    }

    void skip_assembler()
    {
        if (!std::exchange(assembler_reported_, true))
            report_error(Message::asm_in_inline_function);
        candidate_ = false;
        if (!asm_text_is_quoted())
            skip_asm_statement_text();
    }

    void refuse(const char* reason)
    {
        if (std::exchange(candidate_, false))
            report_warning(Message::functions_containing_not_inlined, reason);
    }

    bool judges_keywords_;
    bool candidate_;
    bool in_class_head_ = false;
    bool assembler_reported_ = false;
    bool completion_point_ = false;
};

void attach_body(SymbolRecord* function, SavedTokens* tokens, RecordedBody kind, bool candidate)
{
    function->recorded_tokens = tokens;
    function->flags.set(SymbolFlag::defined);
    if (kind != RecordedBody::template_function) {
        function->member_flags.set(MemberFlag::has_body);
        function->member_flags.set(MemberFlag::inline_candidate, candidate && !function->type->is_variadic());
    }
    if (function->kind == SymbolKind::external || function->kind == SymbolKind::intrinsic)
        function->kind = SymbolKind::file_static;
}

} // namespace

bool needs_statement_form(TokenCode code)
{
    using enum TokenCode;
    switch (code) {
    case kw_goto:
    case kw_for:
    case kw_while:
    case kw_do:
    case kw_switch:
    case kw_break:
    case kw_continue:
    case kw_default:
    case kw_case:
    case kw_try:
    case kw_catch:
    case kw_except:
    case kw_finally:
    case kw_structured_try: return true;
    default: return false;
    }
}

SavedTokens* record_inline_body(SymbolRecord* function, RecordedBody kind)
{
    begin_token_recording();
    if (at(TokenCode::colon)) {
        while (!at_any(TokenCode::left_brace, TokenCode::right_brace, TokenCode::semicolon, TokenCode::end_of_input))
            next_token();
    }
    BodySkimmer skimmer{kind};
    if (at(TokenCode::left_brace))
        skimmer.skim();
    SavedTokens* tokens = end_token_recording();

    if (skimmer.holds_completion_point())
        kibitz.flags.set(KibitzFlag::in_recorded_body);
    if (function) {
        attach_body(function, tokens, kind, skimmer.candidate());
        if (skimmer.holds_completion_point() && kind != RecordedBody::inline_function)
            generate_placeholder_instance(function);
    }
    return tokens;
}

} // namespace qz
