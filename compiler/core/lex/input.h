// All characters come from a stack of sources: the main file at the bottom, the open include files above it, and on
// top the texts of the macros and arguments that are being expanded. Each is read in place through one pointer.
//
// There is no end pointer to compare with. Whatever needs attention (the end of a block or of a text, a mark in a
// macro) is a byte that is zero or above 0x7F, so reading costs one comparison, and a loop over letters or blanks
// stops at it by itself.
#pragma once

#include "compiler/core/base/host.h"
#include "compiler/core/base/source_position.h"
#include "compiler/core/lex/byte_runs.h"
#include "compiler/core/lex/characters.h"
#include "compiler/core/lex/scanner_observer.h"

#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct MacroArgument;

enum class SourceKind : uint8_t {
    file,       // also the evaluator's text
    plain_text, // every byte stands for itself
    macro_text, // in the encoding of macro_text.h
};

struct InputSource {
    SourceKind kind = SourceKind::macro_text;
    char single_byte[3 + run_width] = {}; // the text of a character that was put back, between zeros
    const char* position = nullptr;       // while another source lies on top
    const char* end = nullptr;            // of a file's block or a plain text, where a zero stands
    InputSource* outer = nullptr;

    void* owned_text = nullptr;         // a block that is freed with the source
    NameRecord* macro_name = nullptr;   // whose replacement this is
    MacroArgument* arguments = nullptr; // of that macro's call; freed with the source
};

struct IncludedFile;

struct SourceFile : InputSource {
    static constexpr uint32_t block_size = 0x3E00;

    const char* path = nullptr;      // as it was opened; null for the evaluator's text
    HostFile handle = no_host_file;  // none while it has been given up for another file
    std::string_view unread_text;    // of the evaluator
    uint32_t buffer_file_offset = 0; // of the block's first byte
    uint32_t next_file_offset = 0;   // of the first byte that has not been read from the host
    uint32_t size = UINT32_MAX;      // as it was when the file was opened; no byte past it is read
    bool is_exhausted = false;       // the last block has been read
    bool is_ended = false;           // the main file stays on the stack, delivering its end
    bool uses_std_names = false;     // a standard header that was named without its ".h"
    size_t outer_conditionals = 0;   // how many open #if groups belong to the includers
    IncludedFile* statistics = nullptr;

    SourceFile* includer = nullptr;
    const char* includer_name = nullptr;
    SourcePosition includer_position;

    char storage[1 + block_size + 1 + run_width];

    // Like every text it has a byte in front, at which the scanner looks for a mark.
    char* buffer() { return storage + 1; }
};

// The code-completion point is a zero planted in the text.
struct CompletionCut {
    SourceFile* file = nullptr;
    uint32_t offset = 0;
    char* position = nullptr; // null until the block with that offset is in the buffer
    char saved_byte = 0;
};

struct InputState {
    const char* position = nullptr;
    InputSource* top = nullptr;
    SourceFile* file = nullptr; // the innermost one
    InputSource* free_sources = nullptr;
    ScannerObserver* observer = nullptr;

    // A look for a macro's `(` has stopped at the `#` of a directive line.
    bool directive_is_next = false;

    CompletionCut cut;
    uint32_t end_of_headers_line = 0; // of the main file, while a precompiled header is being made

    // The last number or quoted text as it was written, without quotes and splices.
    std::string_view spelling;
    char spelling_quote = 0; // zero for a number

    // Room for what cannot be used where it stands.
    std::string spelling_buffer;
    std::vector<uint16_t> literal_buffer;
    char word_buffer[256 + run_width] = {};
};

extern InputState input;

// The line ends of all files of the compile.
extern "C" [[gnu::visibility("default")]] uint32_t CUMLINENO;

// Acts on the special byte that has just been passed, and returns the character that comes of it or follows it.
int refill_input();

inline int read_char()
{
    int c = static_cast<signed char>(*input.position++);
    return c > 0 || static_cast<uint8_t>(c) == token_separator ? static_cast<uint8_t>(c) : refill_input();
}

// Only right after read_char. Line ends and end_of_source are given back by all but the scanner's main loop.
inline void unread_char()
{
    --input.position;
}

// Gives back a character that was read some time ago.
void put_back_char(int c);

// After a backslash: when a line end follows, passes and counts it.
bool skip_splice(LineBreak cause = LineBreak::splice);

int peek_special_char();

// The next character behind any splices; `skip_char` then consumes it.
inline int peek_char()
{
    int c = static_cast<signed char>(*input.position);
    return c > 0 && c != '\\' ? c : peek_special_char();
}

inline void skip_char()
{
    ++input.position;
}

inline bool accept_char(int c)
{
    if (peek_char() != c)
        return false;
    skip_char();
    return true;
}

template <char... stops>
void skip_plain_run()
{
    input.position = end_of_plain_run<stops...>(input.position);
}

inline void skip_unobserved_indentation()
{
    if (!input.observer)
        input.position = end_of_indentation(input.position);
}

// When `c`, just read, is a lead byte, reads the rest of the character. Zero when there is none on this line.
int read_trail_byte(int c);

// Counts the line end whose first byte has just been read: CR LF, LF CR, or either alone.
void count_newline(int first, LineBreak cause = LineBreak::plain);

// After a zero has been read: true when it was the completion point, whose real character is then read next.
bool check_completion_cut();

// The offset in the innermost file of the next byte to be read from it.
inline uint32_t source_offset()
{
    SourceFile* file = input.file;
    const char* position = input.top == file ? input.position : file->position;
    return file->buffer_file_offset + static_cast<uint32_t>(position - file->buffer());
}

// The text is read next, in place; a zero and `run_width` bytes must follow it, and one byte precede it.
InputSource& push_macro_text(const char* text);

// Pushes a copy that ends in end_of_source. It stays on the stack until it is popped.
void push_enclosed_macro_text(std::string_view text);

// These push a copy whose bytes stand for themselves.
void push_string_source(std::string_view text);
void push_single_char(int c);

// Pushes a new file with nothing read from it yet.
SourceFile& push_file_source();

// Removes a source that is not a file.
void pop_input_source();
void pop_file_source();

// Opens a file for reading, giving up the handles of includers if the host has no more.
HostFile open_with_retry(const std::string& name);

// The file's handle, reopened if need be.
HostFile source_file_handle(SourceFile& file);

// How many of `wanted` bytes from `offset` on the file's size leaves to be read.
uint32_t bytes_within_size(const SourceFile& file, uint32_t offset, uint32_t wanted);

} // namespace qz
