// Turns the token stream back into text that means the same. The source's own blanks and lines are kept as far as the
// scanner shows them, and a blank is added wherever two tokens would otherwise join.
#pragma once

#include "compiler/core/lex/scanner_observer.h"
#include "compiler/core/lex/token.h"
#include "tools/VPP32/preprocessed_output.h"

namespace qz {

struct OutputSwitches {
    bool marks_every_line = true; // with a comment; otherwise #line is written when the file changes
    bool keeps_comments = false;
    bool is_readable = false;
    bool lists_macros = false;
    bool accepts_idl = false;
};

class TokenWriter final : public ScannerObserver {
public:
    TokenWriter(PreprocessedOutput& output, const OutputSwitches& switches) : output_(output), switches_(switches) {}

    void list_all_macros();

    // Up to the end of the input.
    void write_token_stream();

private:
    void blank_between_tokens(char blank) override { output_.write_char(blank); }
    void layout(char c) override;
    void line_started(LineBreak cause) override;
    void comment_opened() override;
    void comment_char(char c) override;
    void comment_closed() override { is_in_kept_comment_ = false; }
    void include_entered() override { output_.write_text("\r\n"); }
    void macro_defined(const NameRecord* name) override { note_macro("define", name); }
    void macro_undefined(const NameRecord* name) override { note_macro("undef", name); }
    void pragma_started() override;
    bool accepts_include_lists() const override { return switches_.accepts_idl; }

    bool keeps_layout() const { return switches_.keeps_comments || switches_.is_readable; }
    void write_line_marker();
    void write_comment_text(std::string_view text);
    void note_macro(std::string_view directive, const NameRecord* name);
    void write_token();
    void write_word(std::string_view text);
    void copy_assembler_text();

    PreprocessedOutput& output_;
    const OutputSwitches& switches_;
    TokenCode previous_ = TokenCode::none;
    bool follows_number_ = false;
    bool line_has_tokens_ = false;
    bool is_in_kept_comment_ = false;
    bool is_in_pragma_ = false; // whose line must not be broken
    bool is_in_assembler_text_ = false;
    std::string marked_file_; // as the last #line named it
};

} // namespace qz
