// Comments and false conditional groups are much of a real header, so they are passed sixteen bytes at a step.
#include "compiler/core/lex/skipping.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/options/options.h"

namespace qz {
namespace {

bool has_line_comments()
{
    return cplusplus_mode || CONFIG.has_extensions();
}

void show_comment_char(int c)
{
    if (input.observer)
        input.observer->comment_char(static_cast<char>(c));
}

bool accept_comment_char(int c)
{
    if (!accept_char(c))
        return false;
    show_comment_char(c);
    return true;
}

// Skips up to the matching `*/`; false at the end of the source.
bool skip_comment_text()
{
    for (int depth = 1; depth > 0;) {
        if (!input.observer)
            skip_plain_run<'*', '/'>();
        int c = read_char();
        if (is_line_end(c)) {
            count_newline(c, LineBreak::in_comment);
            continue;
        }
        if (c == end_of_source) {
            unread_char();
            return false;
        }
        show_comment_char(c);
        if (c == '*' && accept_comment_char('/'))
            --depth;
        else if (c == '/' && CONFIG.nested_comments && accept_comment_char('*'))
            ++depth;
    }
    return true;
}

} // namespace

bool skip_comment()
{
    if (accept_char('*'))
        skip_block_comment();
    else if (has_line_comments() && accept_char('/'))
        skip_line_comment();
    else
        return false;
    return true;
}

void skip_block_comment()
{
    uint32_t first_line = lexer.current_line;
    if (input.observer)
        input.observer->comment_opened();
    if (!skip_comment_text())
        report_error(Message::end_of_file_in_comment, first_line);
    if (input.observer)
        input.observer->comment_closed();
}

void skip_line_comment()
{
    for (;;) {
        skip_plain_run<'\\'>();
        int c = read_char();
        if (ends_line(c)) {
            unread_char();
            if (c == end_of_source)
                report_error(Message::end_of_file_in_comment, lexer.current_line);
            return;
        }
        if (c != '\\') {
            read_trail_byte(c);
            continue;
        }
        int next = read_char();
        if (is_line_end(next)) {
            report_warning(Message::continuation_in_comment);
            count_newline(next, LineBreak::in_comment);
        } else {
            unread_char();
        }
    }
}

int skip_blanks_and_comments()
{
    for (;;) {
        skip_unobserved_indentation();
        int c = peek_char();
        if (is_blank(c)) {
            skip_char();
            if (input.observer)
                input.observer->layout(static_cast<char>(c));
        } else if (c == token_separator || (c == 0 && input.position != input.cut.position)) {
            skip_char();
        } else if (c != '/') {
            return c;
        } else {
            skip_char();
            if (!skip_comment()) {
                put_back_char(c);
                return c;
            }
        }
    }
}

void skip_line_rest()
{
    for (;;) {
        skip_plain_run<'/', '\\', '"', '\''>();
        int c = read_char();
        if (ends_line(c)) {
            unread_char();
            return;
        }
        if (c == '\\')
            skip_splice();
        else if (is_quote(c))
            read_quoted_text(c);
        else if (c != '/')
            read_trail_byte(c);
        else if (accept_char('*'))
            skip_block_comment();
        else if (accept_char('/'))
            skip_line_comment();
    }
}

void skip_directive_rest()
{
    if (CONFIG.is_ansi() && !ends_line(skip_blanks_and_comments()))
        report_illegal_character(read_char());
    skip_line_rest();
}

} // namespace qz
