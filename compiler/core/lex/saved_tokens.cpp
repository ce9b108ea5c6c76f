// Between the scanner and the parsers lies a window of tokens. While a recording is open, every token that is fetched
// is kept there; looking ahead is noting a place in the window and going back to it, and a permanent recording is a
// copy of the window from such a place on.
//
// Tokens are fetched from a stream: the scanner, or a permanent recording that is being replayed. A replay or a
// directive begins a new stream on top of the present one, with a part of the window and recordings of its own.
#include "compiler/core/lex/saved_tokens.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/literals.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

constexpr size_t deepest_replay = 256;

// The values that are too big for a SavedToken. A string's characters follow the record.
struct SavedValue {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::token_value;

    long double real = 0;
    NameRecord* name = nullptr;
    QualifiedName qualified;
    size_t character_count = 0;

    std::span<LiteralCharacter> characters()
    {
        return {reinterpret_cast<LiteralCharacter*>(this + 1), character_count};
    }

    void visit_pointers(PointerVisitor& visit)
    {
        visit(name, qualified.qualifying_class, qualified.qualifying_namespace, qualified.resolved_symbol);
    }
};

constexpr bool has_name(TokenCode code)
{
    return code == TokenCode::identifier || code == TokenCode::recorded_pragma || is_keyword(code);
}

constexpr bool has_saved_value(TokenCode code)
{
    return code == TokenCode::qualified_name || code == TokenCode::float_constant || code == TokenCode::string_literal;
}

struct SavedToken {
    TokenCode code;
    LiteralType literal_type;
    uint8_t suffix_bits;
    bool is_wide;
    uint32_t column;
    SourcePosition position;
    union {
        NameRecord* name;
        SavedValue* value;
        uint64_t integer;
    };
};

} // namespace

// The tokens follow the record.
struct SavedTokens {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::token_chunk;

    size_t count = 0;

    std::span<SavedToken> tokens() { return {reinterpret_cast<SavedToken*>(this + 1), count}; }
    std::span<const SavedToken> tokens() const { return {reinterpret_cast<const SavedToken*>(this + 1), count}; }

    void visit_pointers(PointerVisitor& visit)
    {
        for (SavedToken& token : tokens()) {
            if (has_name(token.code))
                visit(token.name);
            else if (has_saved_value(token.code))
                visit(token.value);
        }
    }
};

namespace {

// The parser may have changed the two tokens that it held when the recording began, so they are kept apart.
struct Recording {
    Token first;
    Token pushed_back;
    size_t window_start;
};

struct TokenStream {
    bool is_replay = false;
    std::span<const SavedToken> unread; // of a replay
    size_t window_base = 0;
    size_t window_cursor = 0;
    size_t outer_recordings = 0;

    // While a token from further back is current, its position is shown and the scanner's own waits here.
    bool is_position_displaced = false;
    SourcePosition scanner_position;
    const char* scanner_file_name = nullptr;
};

struct ReplayState {
    TokenStream stream;
    std::vector<TokenStream> outer_streams;
    std::vector<Token> window;
    std::vector<Recording> recordings;
};

ReplayState replay;
const StateRegion replay_region{replay};

void set_position(SourcePosition position, const char* file_name)
{
    lexer.current_line = lexer.message_line = position.line;
    lexer.current_file_id = position.file;
    FILENAME = file_name;
}

void return_to_scanner_position()
{
    TokenStream& stream = replay.stream;
    if (std::exchange(stream.is_position_displaced, false))
        set_position(stream.scanner_position, stream.scanner_file_name);
}

void show_current_token_position()
{
    TokenStream& stream = replay.stream;
    SourcePosition position = current_token.position;
    lexer.message_column = current_token.column;
    if (position == current_source_position() || in_evaluator())
        return;

    if (!std::exchange(stream.is_position_displaced, true)) {
        stream.scanner_position = current_source_position();
        stream.scanner_file_name = FILENAME;
    }
    if (position == stream.scanner_position)
        return_to_scanner_position();
    else
        set_position(position, position.file == lexer.current_file_id ? FILENAME : source_file_name(position.file));
}

SavedValue* save_value(const Token& token)
{
    size_t count = token.code == TokenCode::string_literal ? token.characters.size() : 0;
    SavedValue* value = new_saved_with_tail<SavedValue>(count * sizeof(LiteralCharacter));
    value->character_count = count;
    std::copy_n(token.characters.begin(), count, value->characters().begin());
    if (token.code == TokenCode::float_constant)
        value->real = token.real;
    if (token.code == TokenCode::qualified_name) {
        value->name = token.name;
        value->qualified = token.qualified;
    }
    return value;
}

SavedToken save_token(const Token& token)
{
    SavedToken saved = {token.code, token.literal_type, token.suffix_bits, token.is_wide, token.column, token.position,
                        {}};
    if (has_name(token.code))
        saved.name = token.name;
    else if (has_saved_value(token.code))
        saved.value = save_value(token);
    else
        saved.integer = token.integer;
    return saved;
}

void load_token(const SavedToken& saved)
{
    Token& token = current_token;
    token.code = saved.code;
    token.literal_type = saved.literal_type;
    token.suffix_bits = saved.suffix_bits;
    token.is_wide = saved.is_wide;
    token.column = saved.column;
    token.position = saved.position;
    if (has_name(saved.code)) {
        token.name = saved.name;
    } else if (saved.code == TokenCode::qualified_name) {
        token.name = saved.value->name;
        token.qualified = saved.value->qualified;
    } else if (has_saved_value(saved.code)) {
        token.real = saved.value->real;
        token.characters = saved.value->characters();
    } else {
        token.integer = saved.integer;
    }
}

void keep_in_window(const Token& token)
{
    replay.window.push_back(token);
    replay.stream.window_cursor = replay.window.size();
}

void fetch_from_stream()
{
    TokenStream& stream = replay.stream;
    if (!stream.is_replay) {
        return_to_scanner_position();
        scan_next_token();
    } else if (stream.unread.empty()) {
        current_token.code = TokenCode::end_of_input;
    } else {
        load_token(stream.unread.front());
        stream.unread = stream.unread.subspan(1);
        show_current_token_position();
    }
}

void advance()
{
    if (lexer.pushed_back_token.code != TokenCode::none) {
        current_token = lexer.pushed_back_token;
        lexer.pushed_back_token.code = TokenCode::none;
        show_current_token_position();
    } else if (replay.stream.window_cursor < replay.window.size()) {
        current_token = replay.window[replay.stream.window_cursor++];
        show_current_token_position();
    } else {
        fetch_from_stream();
        if (is_recording_tokens())
            keep_in_window(current_token);
    }
}

// The name of the event holds one byte for the pragma, and then the pragma's text.
void apply_pragma_event(const Token& event)
{
    std::string_view text = event.name->view();
    apply_recorded_pragma(static_cast<RecordedPragma>(text.front()), text.substr(1));
}

TokenCode next_token_buffered();

// Empties a window that nobody can come back to, and lets the parser call the scanner directly when it can.
void choose_next_token_routine()
{
    TokenStream& stream = replay.stream;
    bool needs_window = is_recording_tokens() || stream.window_cursor < replay.window.size();
    if (!needs_window) {
        replay.window.resize(stream.window_base);
        stream.window_cursor = stream.window_base;
    }
    bool is_direct = !needs_window && !stream.is_replay && !stream.is_position_displaced &&
                     lexer.pushed_back_token.code == TokenCode::none;
    lexer.next_token_routine = is_direct ? scan_next_token : next_token_buffered;
}

TokenCode next_token_buffered()
{
    for (advance(); at(TokenCode::recorded_pragma); advance())
        if (!is_recording_tokens())
            apply_pragma_event(current_token);
    choose_next_token_routine();
    return current_token.code;
}

void begin_stream()
{
    replay.outer_streams.push_back(std::exchange(replay.stream, {}));
    replay.stream.window_base = replay.stream.window_cursor = replay.window.size();
    replay.stream.outer_recordings = replay.recordings.size();
    lexer.pushed_back_token.code = TokenCode::none;
}

void end_stream()
{
    replay.window.resize(replay.stream.window_base);
    replay.recordings.resize(replay.stream.outer_recordings);
    replay.stream = replay.outer_streams.back();
    replay.outer_streams.pop_back();
}

size_t recorded_token_count(const Recording& recording)
{
    size_t held = recording.pushed_back.code == TokenCode::none ? 1 : 2;
    return held + replay.stream.window_cursor - recording.window_start;
}

} // namespace

TokenCode peek_token()
{
    if (at(TokenCode::string_literal)) [[unlikely]] {
        report_error(Message::unexpected_string);
        return current_token.code;
    }
    return peek_past_any_token();
}

TokenCode peek_past_any_token()
{
    if (lexer.pushed_back_token.code == TokenCode::none) {
        Token current = current_token;
        next_token();
        unget_token();
        current_token = current;
        show_current_token_position();
    }
    return lexer.pushed_back_token.code;
}

void unget_token()
{
    lexer.pushed_back_token = current_token;
    lexer.next_token_routine = next_token_buffered;
}

void begin_token_recording()
{
    replay.recordings.push_back({current_token, lexer.pushed_back_token, replay.stream.window_cursor});
    lexer.next_token_routine = next_token_buffered;
}

size_t end_recording_and_replay()
{
    const Recording& recording = replay.recordings.back();
    size_t count = recorded_token_count(recording);
    current_token = recording.first;
    lexer.pushed_back_token = recording.pushed_back;
    replay.stream.window_cursor = recording.window_start;
    show_current_token_position();
    replay.recordings.pop_back();
    choose_next_token_routine();
    return count;
}

void abandon_token_recording()
{
    size_t start = replay.recordings.back().window_start;
    replay.recordings.pop_back();
    if (!is_recording_tokens())
        for (const Token& token : std::span(replay.window).first(replay.stream.window_cursor).subspan(start))
            if (token.code == TokenCode::recorded_pragma)
                apply_pragma_event(token);
    choose_next_token_routine();
}

SavedTokens* end_token_recording()
{
    const Recording& recording = replay.recordings.back();
    size_t count = recorded_token_count(recording);
    SavedTokens* saved = new_saved_with_tail<SavedTokens>(count * sizeof(SavedToken), count);

    auto next = saved->tokens().begin();
    *next++ = save_token(recording.first);
    if (recording.pushed_back.code != TokenCode::none)
        *next++ = save_token(recording.pushed_back);
    for (size_t index = recording.window_start; index < replay.stream.window_cursor; ++index)
        *next++ = save_token(replay.window[index]);

    replay.recordings.pop_back();
    choose_next_token_routine();
    return saved;
}

bool is_recording_tokens()
{
    return replay.recordings.size() > replay.stream.outer_recordings;
}

bool is_replaying_tokens()
{
    return replay.stream.is_replay || replay.stream.window_cursor < replay.window.size();
}

ScannerState save_scanner_state()
{
    ScannerState state = {current_token, lexer.pushed_back_token, current_source_position(), FILENAME,
                          replay.outer_streams.size()};
    lexer.pushed_back_token.code = TokenCode::none;
    return state;
}

void restore_scanner_state(const ScannerState& state)
{
    while (replay.outer_streams.size() > state.replay_depth)
        end_stream();
    current_token = state.current;
    lexer.pushed_back_token = state.pushed_back;
    lexer.message_column = current_token.column;
    set_position(state.position, state.file_name);
    choose_next_token_routine();
}

TokenCode replay_token_buffer(const SavedTokens* tokens)
{
    if (replay.outer_streams.size() >= deepest_replay) {
        report_error(Message::token_replay_too_deep);
        leave_compilation(RecoveryCode::stopped);
    }
    begin_stream();
    replay.stream.is_replay = true;
    if (tokens)
        replay.stream.unread = tokens->tokens();
    return next_token_buffered();
}

void reset_token_replay()
{
    replay = {};
}

DirectiveTokens::DirectiveTokens() : interrupted_(current_token)
{
    begin_stream();
    lexer.line_ends_significant = true;
    next_token_buffered();
}

DirectiveTokens::~DirectiveTokens()
{
    if (jump_in_progress)
        return;
    return_to_scanner_position();
    end_stream();
    lexer.line_ends_significant = false;
    lexer.pushed_back_token.code = TokenCode::none;
    current_token = interrupted_;
    choose_next_token_routine();
}

void record_pragma(RecordedPragma pragma, std::string_view text)
{
    Token event;
    event.code = TokenCode::recorded_pragma;
    event.position = current_source_position();
    event.name = intern_name(static_cast<char>(pragma) + std::string(text));
    keep_in_window(event);
}

} // namespace qz
