// #define: reads the name, the parameters and the replacement list, which it encodes as macro_text.h describes.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/macro_table.h"

#include <algorithm>

namespace qz {
namespace {

void report_bad_define()
{
    report_error(Message::bad_directive_syntax, "define");
}

class MacroReader {
public:
    void define(NameRecord* name)
    {
        const SourcePosition position = current_source_position();
        is_function_like_ = accept_char('(');
        if ((is_function_like_ && !read_parameters()) || !read_replacement())
            return skip_line_rest();
        if (body_.is_full())
            report_error(Message::macro_expansion_too_long);
        store_macro(name, {is_function_like_, parameters(), body_.text(), position});
        skip_line_rest();
    }

private:
    std::span<NameRecord* const> parameters() const { return {parameters_, parameter_count_}; }

    bool read_parameter()
    {
        if (!is_identifier_char(skip_blanks_and_comments()) || parameter_count_ == most_macro_parameters) {
            report_error(Message::macro_argument_syntax);
            return false;
        }
        NameRecord* name = scan_directive_name();
        if (std::count(parameters().begin(), parameters().end(), name) != 0)
            report_error(Message::multiple_declaration, name->view());
        parameters_[parameter_count_++] = name;
        return true;
    }

    bool read_parameters()
    {
        if (skip_blanks_and_comments() != ')') {
            do {
                if (!read_parameter())
                    return false;
                skip_blanks_and_comments();
            } while (accept_char(','));
        }
        if (accept_char(')'))
            return true;
        report_error(Message::invalid_macro_argument_separator);
        return false;
    }

    // Zero for a word that is no parameter. Of two with the same name the later one counts.
    int parameter_mark(const Word& word) const
    {
        for (size_t index = parameter_count_; index-- > 0;)
            if (parameters_[index]->hash == word.hash && parameters_[index]->view() == word.text)
                return word.is_wide_prefix() ? 0 : first_parameter_mark + static_cast<int>(index);
        return 0;
    }

    void read_identifier(bool follows_paste)
    {
        Word word = read_word();
        int mark = parameter_mark(word);
        if (mark == 0)
            return body_.put_source_text(word.text);
        if (!follows_paste)
            body_.put_separator();
        body_.put_mark(mark);
        body_.put_separator();
    }

    // In a macro without a parameter list, `#` is an ordinary character.
    bool read_stringize()
    {
        if (!is_function_like_) {
            body_.put_char('#');
            return true;
        }
        if (parameter_count_ == 0) {
            report_bad_define();
            return true;
        }
        int mark = is_identifier_start(skip_blanks_and_comments()) ? parameter_mark(read_word()) : 0;
        if (mark == 0) {
            report_bad_define();
            return false;
        }
        const char operation[] = {static_cast<char>(stringize_mark), static_cast<char>(mark)};
        body_.put_encoded({operation, sizeof operation});
        return true;
    }

    // False when there is no left operand to paste.
    bool read_paste()
    {
        bool is_first = body_.empty();
        if (is_first && parameter_count_ == 0) {
            report_bad_define();
            return false;
        }
        skip_char();
        body_.put_paste_mark();
        if (ends_line(skip_blanks_and_comments()) || is_first)
            report_bad_define();
        return true;
    }

    // An unterminated literal ends the list without a message; it may never be used.
    void read_literal(int quote)
    {
        QuotedText literal = read_quoted_text(quote);
        body_.put_char(quote);
        body_.put_chars(literal.text);
        if (literal.is_closed)
            body_.put_char(quote);
    }

    void read_other(int c)
    {
        if (is_blank(c) || (c == '/' && skip_comment()))
            return body_.put_blank();
        if (is_quote(c))
            return read_literal(c);

        body_.put_char(c);
        if (c == '\\' && parameter_count_ == 0 && is_quote(peek_char()))
            body_.put_char(read_char());
        else if (int trail = read_trail_byte(c))
            body_.put_char(trail);
    }

    // False when nothing is to be defined.
    bool read_replacement()
    {
        for (bool follows_paste = false;;) {
            int c = peek_char();
            if (ends_line(c))
                return true;
            if (is_identifier_start(c)) {
                read_identifier(std::exchange(follows_paste, false));
                continue;
            }
            follows_paste = false;
            if (is_digit(c)) {
                copy_number(body_);
                continue;
            }

            skip_char();
            if (c == 0) {
                if (!check_completion_cut())
                    return true;
            } else if (c != '#') {
                read_other(c);
            } else if (peek_char() == '#') {
                follows_paste = read_paste();
            } else if (!read_stringize()) {
                return false;
            }
        }
    }

    bool is_function_like_ = false;
    size_t parameter_count_ = 0;
    NameRecord* parameters_[most_macro_parameters];
    MacroTextBuilder body_;
};

} // namespace

void define_macro()
{
    if (!is_identifier_start(peek_char())) {
        report_error(Message::define_needs_identifier);
        return skip_line_rest();
    }
    NameRecord* name = scan_directive_name();
    if (builtin_macro_index(name) != BuiltinMacro::none || name->view() == "defined")
        report_bad_define();

    MacroReader reader;
    reader.define(name);
}

} // namespace qz
