// Conditional compilation. A condition is an ordinary constant expression, read by the compiler's own parser.
#include "compiler/core/preprocess/conditionals.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/include_guards.h"
#include "compiler/core/preprocess/macro_table.h"

#include <vector>

namespace qz {
namespace {

struct ConditionalEntry {
    uint32_t line;
    bool is_in_else;
    NameRecord* guard_name; // while the group may still be the file's include guard
};

struct ConditionalStack {
    std::vector<ConditionalEntry> entries;
};

ConditionalStack conditionals;
const StateRegion conditionals_region{conditionals};

// What a skip is looking for.
enum class Wanted : uint8_t {
    next_group,      // no group has been taken yet
    end_after_taken, // one has; further #elif and an #else may come
    end_after_else,  // nothing but #endif may come
};

void push_conditional(NameRecord* guard_name = nullptr)
{
    conditionals.entries.push_back({lexer.current_line, false, guard_name});
}

ConditionalEntry* innermost_conditional()
{
    return conditionals.entries.size() > input.file->outer_conditionals ? &conditionals.entries.back() : nullptr;
}

bool evaluate_condition()
{
    bool is_true;
    {
        DirectiveTokens tokens;
        is_true = parse_directive_condition();
    }
    skip_line_rest();
    return is_true;
}

// An #else or #elif of the conditional that is being skipped. True when its group is to be taken.
bool takes_alternative(Directive directive, Wanted& wanted)
{
    bool is_else = directive == Directive::else_group;
    if (is_else)
        skip_directive_rest();
    if (wanted == Wanted::next_group)
        return is_else || evaluate_condition();
    if (wanted == Wanted::end_after_else)
        report_error(is_else ? Message::misplaced_else_directive : Message::misplaced_elif_directive);
    else if (is_else)
        wanted = Wanted::end_after_else;
    return false;
}

// Returns the directive that ended the skip, with the rest of an #endif line still unread; `none` at the end of the
// file.
Directive skip_false_group(Wanted wanted)
{
    uint32_t first_line = lexer.current_line;
    for (size_t depth = 0;;) {
        skip_line_rest();
        if (!skip_to_directive()) {
            if (peek_char() != end_of_source)
                continue;
            report_error(Message::end_of_file_in_conditional, first_line);
            return Directive::none;
        }

        switch (Directive directive = identify_directive()) {
        case Directive::if_condition:
        case Directive::if_defined:
        case Directive::if_not_defined: ++depth; break;
        case Directive::end_if:
            if (depth-- == 0)
                return directive;
            break;
        case Directive::else_group:
        case Directive::else_if:
            if (depth == 0 && takes_alternative(directive, wanted))
                return directive;
            break;
        default: break;
        }
    }
}

void finish_endif(const ConditionalEntry& entry)
{
    if (entry.guard_name)
        check_guard_end(entry.guard_name, entry.line);
    else
        skip_directive_rest();
}

void begin_conditional(bool is_true, NameRecord* guard_name)
{
    if (is_true)
        return push_conditional(guard_name);

    ConditionalEntry skipped = {lexer.current_line, false, guard_name};
    Directive end = skip_false_group(Wanted::next_group);
    if (end == Directive::end_if)
        finish_endif(skipped);
    else if (end != Directive::none)
        conditionals.entries.push_back({lexer.current_line, end == Directive::else_group, nullptr});
}

// Null after a syntax error; the group is then taken, so that its #endif finds a partner.
NameRecord* read_tested_name(std::string_view directive)
{
    if (!is_identifier_start(peek_char())) {
        reject_directive(directive);
        return nullptr;
    }
    NameRecord* name = scan_directive_name();
    skip_directive_rest();
    return name;
}

// After a taken group, everything up to the #endif is skipped.
void leave_taken_group(Wanted wanted, Message misplaced)
{
    ConditionalEntry* entry = innermost_conditional();
    if (!entry || entry->is_in_else) {
        report_error(misplaced);
        return skip_line_rest();
    }
    conditionals.entries.pop_back();
    if (wanted == Wanted::end_after_else)
        skip_directive_rest();
    if (skip_false_group(wanted) == Directive::end_if)
        skip_directive_rest();
}

} // namespace

void do_if_group(GuardSearch guard_search)
{
    lexer.guard_detection = guard_search == GuardSearch::on;
    lexer.guard_name = nullptr;
    bool is_true = evaluate_condition();
    begin_conditional(is_true, std::exchange(lexer.guard_detection, false) ? lexer.guard_name : nullptr);
}

void do_ifdef()
{
    NameRecord* name = read_tested_name("ifdef");
    begin_conditional(!name || name_is_defined(name), nullptr);
}

void do_ifndef(GuardSearch guard_search)
{
    NameRecord* name = read_tested_name("ifndef");
    begin_conditional(!name || !name_is_defined(name), guard_search == GuardSearch::on ? name : nullptr);
}

void do_elif()
{
    leave_taken_group(Wanted::end_after_taken, Message::misplaced_elif_directive);
}

void do_else_group()
{
    leave_taken_group(Wanted::end_after_else, Message::misplaced_else_directive);
}

void do_endif()
{
    if (!innermost_conditional()) {
        report_error(Message::misplaced_endif_directive);
        return skip_line_rest();
    }
    ConditionalEntry entry = conditionals.entries.back();
    conditionals.entries.pop_back();
    finish_endif(entry);
}

size_t open_conditional_count()
{
    return conditionals.entries.size();
}

uint32_t drop_open_conditionals()
{
    ConditionalEntry* innermost = innermost_conditional();
    if (!innermost)
        return 0;
    uint32_t line = innermost->line;
    conditionals.entries.resize(input.file->outer_conditionals);
    return line;
}

} // namespace qz
