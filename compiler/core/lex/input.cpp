// The input stack: reading files block by block, ending texts, counting lines and planting the completion point.
#include "compiler/core/lex/input.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/preprocess/macro_expansion.h"

#include <algorithm>
#include <cstring>

namespace qz {

InputState input;
const StateRegion input_region{input};

uint32_t CUMLINENO = 0;

namespace {

constexpr uint32_t lines_between_progress_reports = 256;

// A file is read as if a line end stood before it and behind it, so that its first line can be a directive and its
// last line is complete. Being a pair, it does not merge with a line end of the file.
constexpr std::string_view start_of_file_text = "\r\n";
constexpr std::string_view end_of_file_text = "\r\n\x1A";

void push_input_source(InputSource& source, const char* text)
{
    if (input.top)
        input.top->position = input.position;
    source.outer = input.top;
    input.top = &source;
    input.position = text;
}

InputSource& new_source(SourceKind kind)
{
    InputSource* source = input.free_sources;
    if (source)
        input.free_sources = source->outer;
    else
        source = new_block<InputSource>();
    source->kind = kind;
    source->owned_text = nullptr;
    source->macro_name = nullptr;
    source->arguments = nullptr;
    return *source;
}

void push_copy(SourceKind kind, std::string_view text, char terminator)
{
    char* block = static_cast<char*>(alloc_block(text.size() + 3 + run_width));
    char* copy = block + 1;
    block[0] = copy[text.size() + 1] = '\0';
    copy[text.copy(copy, text.size())] = terminator;

    InputSource& source = new_source(kind);
    source.owned_text = block;
    source.end = copy + text.size();
    push_input_source(source, copy);
}

void set_block_length(SourceFile& file, size_t length)
{
    file.buffer()[length] = '\0';
    file.end = file.buffer() + length;
    input.position = file.buffer();
}

// A cut behind the end of the file is put at that end.
void plant_completion_cut(SourceFile& file)
{
    CompletionCut& cut = input.cut;
    uint32_t index = cut.offset - file.buffer_file_offset;
    if (file.is_exhausted)
        index = static_cast<uint32_t>(input.position - file.buffer());
    if (index >= static_cast<size_t>(file.end - file.buffer()))
        return;
    cut.position = file.buffer() + index;
    cut.saved_byte = std::exchange(*cut.position, '\0');
}

void remove_completion_cut()
{
    *input.cut.position = input.cut.saved_byte;
    input.cut = {};
}

bool is_on_completion_line()
{
    return lexer.current_line == static_cast<uint32_t>(kibitz.line) &&
           lexer.current_file_id == static_cast<uint32_t>(kibitz.file_id);
}

void enter_completion_line()
{
    if (input.cut.file || kibitz.column < 1)
        return;
    input.cut.file = input.file;
    input.cut.offset = source_offset() + kibitz.column - 1;
    if (input.top == input.file)
        plant_completion_cut(*input.file);
}

size_t fetch_block(SourceFile& file)
{
    if (!file.path) {
        size_t length = file.unread_text.copy(file.buffer(), SourceFile::block_size);
        file.unread_text.remove_prefix(length);
        return length;
    }
    const uint32_t wanted = bytes_within_size(file, file.next_file_offset, SourceFile::block_size);
    if (wanted == 0)
        return 0;
    int32_t length = host->read_file(source_file_handle(file), file.buffer(), wanted);
    if (length < 0)
        report_fatal(Message::cannot_open_input_file, file.path);
    return length;
}

void read_next_block(SourceFile& file)
{
    if (file.is_exhausted) {
        input.position = file.end - 1; // end_of_source, for ever
        return;
    }
    if (input.cut.file == &file && input.cut.position)
        input.cut = {}; // it lay in a comment or a literal

    size_t length = fetch_block(file);
    file.buffer_file_offset = file.next_file_offset;
    file.next_file_offset += length;
    if (length == 0) {
        file.is_exhausted = true;
        length = end_of_file_text.copy(file.buffer(), end_of_file_text.size());
    }
    set_block_length(file, length);
    if (input.cut.file == &file)
        plant_completion_cut(file);
}

// A byte of a file or a plain text that only looked special. A cut that fell behind the end of its line is undone.
int ordinary_byte()
{
    if (input.position - 1 == input.cut.position && !is_on_completion_line())
        remove_completion_cut();
    return static_cast<uint8_t>(input.position[-1]);
}

} // namespace

int refill_input()
{
    for (;;) {
        InputSource* source = input.top;
        if (source->kind == SourceKind::macro_text) {
            auto mark = static_cast<uint8_t>(input.position[-1]);
            if (mark == token_separator)
                return mark;
            if (mark == 0)
                pop_input_source();
            else
                follow_macro_mark(mark);
        } else if (input.position - 1 != source->end) {
            return ordinary_byte();
        } else if (source->kind == SourceKind::plain_text) {
            pop_input_source();
        } else {
            read_next_block(*input.file);
        }

        int c = static_cast<signed char>(*input.position++);
        if (c > 0)
            return c;
    }
}

void put_back_char(int c)
{
    if (static_cast<uint8_t>(input.position[-1]) == c)
        unread_char();
    else
        push_single_char(c);
}

bool skip_splice(LineBreak cause)
{
    if (input.top->kind != SourceKind::file)
        return false;
    int c = read_char();
    if (!is_line_end(c)) {
        unread_char();
        return false;
    }
    count_newline(c, cause);
    return true;
}

int peek_special_char()
{
    int c = read_char();
    for (; c == '\\'; c = read_char())
        if (!skip_splice()) {
            put_back_char(c);
            return c;
        }
    unread_char();
    return c;
}

int read_trail_byte(int c)
{
    if (!is_lead_byte(c))
        return 0;
    int trail = read_char();
    bool is_separator = trail == token_separator && input.top->kind == SourceKind::macro_text;
    if (trail != 0 && !ends_line(trail) && !is_separator)
        return trail;
    unread_char();
    return 0;
}

void count_newline(int first, LineBreak cause)
{
    if (read_char() != (first == '\r' ? '\n' : '\r'))
        unread_char();

    lexer.message_line = ++lexer.current_line;
    lexer.line_start_offset = source_offset();

    if (compile_mode == CompileMode::kibitz && is_on_completion_line())
        enter_completion_line();
    if (++CUMLINENO % lines_between_progress_reports == 0 && !in_evaluator())
        host->update_line_count();
    if (input.observer)
        input.observer->line_started(cause);
    if (lexer.current_line == input.end_of_headers_line && input.end_of_headers_line != 0) [[unlikely]]
        pass_end_of_headers();
}

bool check_completion_cut()
{
    if (input.position - 1 != input.cut.position)
        return false;
    remove_completion_cut();
    unread_char();
    return true;
}

InputSource& push_macro_text(const char* text)
{
    InputSource& source = new_source(SourceKind::macro_text);
    push_input_source(source, text);
    return source;
}

void push_enclosed_macro_text(std::string_view text)
{
    push_copy(SourceKind::macro_text, text, end_of_source);
}

void push_string_source(std::string_view text)
{
    push_copy(SourceKind::plain_text, text, '\0');
}

void push_single_char(int c)
{
    InputSource& source = new_source(SourceKind::plain_text);
    source.single_byte[1] = static_cast<char>(c);
    source.end = &source.single_byte[2];
    push_input_source(source, &source.single_byte[1]);
}

SourceFile& push_file_source()
{
    SourceFile& file = *new_block<SourceFile>();
    file.kind = SourceKind::file;
    file.includer = std::exchange(input.file, &file);
    push_input_source(file, file.buffer());
    set_block_length(file, start_of_file_text.copy(file.buffer(), start_of_file_text.size()));
    file.buffer_file_offset -= start_of_file_text.size();
    return file;
}

void pop_input_source()
{
    InputSource* source = input.top;
    if (source->macro_name)
        end_macro_expansion(*source);
    if (source->owned_text)
        free_block(source->owned_text);

    input.top = source->outer;
    input.position = input.top->position;
    source->outer = std::exchange(input.free_sources, source);
}

void pop_file_source()
{
    SourceFile* file = input.file;
    if (input.cut.file == file)
        input.cut = {};
    input.file = file->includer;
    input.top = file->outer;
    input.position = input.top->position;
    free_block(file);
}

HostFile open_with_retry(const std::string& name)
{
    for (;;) {
        HostFile handle = host->open_file(name);
        if (handle != no_host_file || !host->out_of_handles() || !release_source_handle())
            return handle;
    }
}

bool release_source_handle()
{
    SourceFile* outermost = nullptr;
    for (SourceFile* file = input.file; file; file = file->includer)
        if (file->handle != no_host_file)
            outermost = file;
    if (outermost)
        host->close_file(std::exchange(outermost->handle, no_host_file));
    return outermost != nullptr;
}

uint32_t bytes_within_size(const SourceFile& file, uint32_t offset, uint32_t wanted)
{
    return offset < file.size ? std::min(wanted, file.size - offset) : 0;
}

HostFile source_file_handle(SourceFile& file)
{
    if (file.handle == no_host_file) {
        file.handle = open_with_retry(file.path);
        if (file.handle == no_host_file || !host->seek_file(file.handle, file.next_file_offset))
            report_fatal(Message::cannot_open_input_file, file.path);
    }
    return file.handle;
}

} // namespace qz
