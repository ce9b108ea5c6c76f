// The parsers often need to see tokens twice: they look ahead to tell a declaration from an expression, and they put
// member bodies, default arguments and templates aside for later. Both begin with begin_token_recording; how the
// recording is ended decides which it was. Recordings nest, also inside replays, and cannot fail.
#pragma once

#include "compiler/core/lex/token.h"

#include <cstddef>
#include <string_view>

namespace qz {

// A finished recording in the SAVE region. It can be replayed any number of times, even during its own replay.
struct SavedTokens;

// The current token is the first one recorded.
void begin_token_recording();

// Ends a look ahead: the token at which it began is current again. Returns how many tokens were recorded.
size_t end_recording_and_replay();

// Ends a look ahead that has consumed its tokens for good.
void abandon_token_recording();

// Keeps the tokens, up to and including the current one (and one that has been peeked at). Parsing just goes on.
SavedTokens* end_token_recording();

// False again inside a replay or a directive that interrupts the recording.
bool is_recording_tokens();

bool is_replaying_tokens();

struct ScannerState {
    Token current;
    Token pushed_back;
    SourcePosition position;
    const char* file_name;
    size_t replay_depth;
};

// Every replay stands between these two:
//
//     ScannerState state = save_scanner_state();
//     replay_token_buffer(body);
//     ... parse ...
//     restore_scanner_state(state);
//
// Saving empties the push-back slot. Restoring ends the replay, so nobody has to skip what is left of it.
ScannerState save_scanner_state();
void restore_scanner_state(const ScannerState& state);

// Makes the first recorded token current. After the last one comes end_of_input, however often it is asked for.
TokenCode replay_token_buffer(const SavedTokens* tokens);

// Forgets all recordings and replays that are under way.
void reset_token_replay();

// While it lives, the tokens are those of the rest of a directive line, and the first of them is current. Whatever the
// parser was doing when the scanner met the directive goes on undisturbed afterwards.
class DirectiveTokens {
public:
    DirectiveTokens();
    DirectiveTokens(const DirectiveTokens&) = delete;
    DirectiveTokens& operator=(const DirectiveTokens&) = delete;
    ~DirectiveTokens();

private:
    Token interrupted_;
};

// The warn, option and checkoption pragmas take effect not when they are recorded but when they are replayed.
enum class RecordedPragma : uint8_t { warn, option, checkoption };

void record_pragma(RecordedPragma pragma, std::string_view text);

// Defined with the pragmas.
void apply_recorded_pragma(RecordedPragma pragma, std::string_view text);

} // namespace qz
