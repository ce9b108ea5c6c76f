// The stream of preprocessed text, to a file or to the console. In readable form it drops empty lines and breaks
// long ones.
#pragma once

#include "compiler/core/base/host.h"

#include <string>
#include <string_view>

namespace qz {

bool is_console_device_name(std::string_view name);

class PreprocessedOutput {
public:
    enum class Form : uint8_t { plain, readable };

    // What is written before this is lost.
    void open(const std::string& name, Form form);
    bool is_open() const { return is_console_ || file_ != no_host_file; }

    // False, with the file deleted, when its end could not be written.
    bool close();
    void discard();

    void write_char(char c);
    void write_text(std::string_view text);

    // Between two tokens.
    void break_long_line();

    void forget_pending_blanks() { pending_blanks_ = 0; }
    char last_char() const { return last_char_; }

private:
    void put(char c);
    bool flush();

    std::string name_;
    HostFile file_ = no_host_file;
    bool is_console_ = false;
    Form form_ = Form::plain;
    std::string buffer_;
    char last_char_ = '\n';
    size_t pending_blanks_ = 0; // the indentation of a line that may turn out empty
    size_t column_ = 0;
};

} // namespace qz
