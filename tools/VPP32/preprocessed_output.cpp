// A file is written in blocks, the console line by line, so that messages appear near their cause.
#include "tools/VPP32/preprocessed_output.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/characters.h"
#include "platform/text.h"
#include "tools/console/console_program.h"

namespace qz {
namespace {

constexpr size_t block_size = 3584;
constexpr size_t longest_readable_line = 150;

} // namespace

bool is_console_device_name(std::string_view name)
{
    std::string lower = platform::lower_case(name);
    return lower == "con" || lower == "con." || lower == "con.i" || lower == "conout$." || lower == "conout$.i";
}

void PreprocessedOutput::open(const std::string& name, Form form)
{
    *this = {};
    name_ = name;
    form_ = form;
    is_console_ = is_console_device_name(name);
    if (!is_console_ && (file_ = host->create_file(name)) == no_host_file)
        report_fatal(Message::cannot_create_output_file, name);
}

bool PreprocessedOutput::close()
{
    bool is_written = flush();
    if (file_ != no_host_file)
        is_written &= host->close_file(file_);
    if (!is_written)
        host->delete_file(name_);
    *this = {};
    return is_written;
}

void PreprocessedOutput::discard()
{
    if (is_console_) {
        flush();
    } else if (file_ != no_host_file) {
        host->close_file(file_);
        host->delete_file(name_);
    }
    *this = {};
}

void PreprocessedOutput::write_char(char c)
{
    if (form_ == Form::readable) {
        if (is_line_end(c)) {
            column_ = pending_blanks_ = 0;
            if (last_char_ == '\n' || last_char_ == c)
                return;
        } else if ((c == ' ' || c == '\t') && last_char_ == '\n') {
            ++pending_blanks_;
            return;
        } else {
            column_ += pending_blanks_ + 1;
            for (; pending_blanks_ > 0; --pending_blanks_)
                put(' ');
        }
    }
    put(c);
}

void PreprocessedOutput::write_text(std::string_view text)
{
    for (char c : text)
        write_char(c);
}

void PreprocessedOutput::break_long_line()
{
    if (column_ <= longest_readable_line)
        return;
    write_text("\r\n");
    put('\t');
}

void PreprocessedOutput::put(char c)
{
    if (!is_open())
        return;
    buffer_ += last_char_ = c;
    if ((buffer_.size() == block_size || (is_console_ && c == '\n')) && !flush()) {
        discard();
        report_fatal(Message::error_writing_output);
    }
}

bool PreprocessedOutput::flush()
{
    std::string text = std::exchange(buffer_, {});
    if (is_console_)
        write_console_text(text);
    return file_ == no_host_file || host->write_file(file_, text.data(), static_cast<uint32_t>(text.size()));
}

} // namespace qz
