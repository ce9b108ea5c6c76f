// The echo reads through the scanner's handle in blocks of its own, and seeks back after each.
#include "compiler/core/lex/source_echo.h"

#include "compiler/core/base/state.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"

namespace qz {
namespace {

constexpr size_t longest_echoed_line = 128;
constexpr uint32_t echo_block_size = 1024;
constexpr std::string_view comment_start = "   ;\t";
constexpr std::string_view line_end = "\r\n";

struct EchoState {
    const SourceFile* file = nullptr; // null while echoing is off
    uint32_t last_line = 0;
    uint32_t next_offset = 0;
    std::string block;
    size_t used = 0;
};

EchoState echo;
const StateRegion echo_region{echo};

void read_echo_block()
{
    echo.used = 0;
    echo.block.clear();
    if (echo.file != input.file || input.file->is_ended)
        return;

    HostFile handle = source_file_handle(*input.file);
    if (host->seek_file(handle, echo.next_offset)) {
        echo.block.resize(bytes_within_size(*input.file, echo.next_offset, echo_block_size));
        const auto wanted = static_cast<uint32_t>(echo.block.size());
        echo.block.resize(wanted == 0 ? 0 : std::max(host->read_file(handle, echo.block.data(), wanted), 0));
        echo.next_offset += echo.block.size();
    }
    host->seek_file(handle, echo.file->next_file_offset);
}

int peek_echo_char()
{
    if (echo.used == echo.block.size())
        read_echo_block();
    return echo.block.empty() ? end_of_source : static_cast<uint8_t>(echo.block[echo.used]);
}

// False when the file has ended.
bool append_source_line(std::string& text)
{
    int c = peek_echo_char();
    for (size_t length = 0; !ends_line(c); ++length, c = peek_echo_char()) {
        if (length < longest_echoed_line)
            text += static_cast<char>(c);
        ++echo.used;
    }
    if (c == end_of_source)
        return false;
    ++echo.used;
    if (peek_echo_char() == (c == '\r' ? '\n' : '\r'))
        ++echo.used;
    return true;
}

} // namespace

void begin_source_echo(uint32_t offset, uint32_t file_id, uint32_t line)
{
    echo = {};
    echo.last_line = line - 1;
    echo.next_offset = offset;
    if (file_id == lexer.current_file_id && input.file && input.file->path && !input.file->is_ended)
        echo.file = input.file;
}

std::string echo_source_lines(uint32_t line)
{
    if (!echo.file || echo.last_line >= line)
        return {};

    std::string empty_comment = std::string(comment_start).append(line_end);
    std::string text = empty_comment;
    while (echo.last_line < line) {
        text += comment_start;
        echo.last_line = append_source_line(text) ? echo.last_line + 1 : line;
        text += line_end;
    }
    return text + empty_comment;
}

void end_source_echo()
{
    echo = {};
}

} // namespace qz
