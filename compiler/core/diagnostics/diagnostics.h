// Reporting: a message is formatted, handed to the host with its position, and counted. A fatal message, or reaching
// the limit on errors or warnings, leaves the compilation.
#pragma once

#include "compiler/core/base/compilation.h"
#include "compiler/core/base/forward.h"
#include "compiler/core/diagnostics/messages.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace qz {

struct DiagnosticsState {
    int error_count = 0;   // fatal messages included
    int message_count = 0; // errors and warnings together
    bool fatal_reported = false;
    bool errors_reported = false;        // set by every error, shown or not; tables are no longer built after one
    bool messages_suppressed = false;    // a quiet check is under way: errors only set errors_reported
    bool warnings_muted = false;         // the compiler is generating code that the user did not write
    bool function_name_withheld = false; // likewise: messages do not say "in function ..."
};

extern DiagnosticsState diagnostics;

// Whether each warning is on at this point of the source.
using WarningStates = std::array<bool, warning_count>;
extern WarningStates warning_states;

inline bool& warning_state(Message warning)
{
    return warning_states[warning_index(warning)];
}

// Whether report_warning would show it; worth asking before costly checks or arguments.
bool warning_enabled(Message warning);

// What stands for a %s, %d or %x: a text, a fragment or a number.
class MessageArgument {
public:
    MessageArgument(const char* text) : text_(text ? text : "") {}
    MessageArgument(std::string_view text) : text_(text) {}
    MessageArgument(const std::string& text) : text_(text) {}
    MessageArgument(Text fragment) : number_(static_cast<int64_t>(fragment)), kind_(Kind::fragment) {}
    template <class Integer, class = std::enable_if_t<std::is_integral_v<Integer>>>
    MessageArgument(Integer number) : number_(static_cast<int64_t>(number)), kind_(Kind::number)
    {
    }

    std::string format(char conversion) const;

private:
    enum class Kind : uint8_t { text, fragment, number };

    std::string_view text_;
    int64_t number_ = 0;
    Kind kind_ = Kind::text;
};

using MessageArguments = std::initializer_list<MessageArgument>;

std::string format_text(std::string_view format, MessageArguments arguments);

// Formats and sends one message without counting it.
void issue_message(Message message, MessageArguments arguments = {});

[[gnu::cold]] void report_error_args(Message message, MessageArguments arguments);
[[gnu::cold]] void report_warning_args(Message message, MessageArguments arguments);
[[noreturn, gnu::cold]] void report_fatal_args(Message message, MessageArguments arguments);

template <class... Arguments>
void report_error(Message message, const Arguments&... arguments)
{
    report_error_args(message, {MessageArgument(arguments)...});
}

template <class... Arguments>
void report_warning(Message message, const Arguments&... arguments)
{
    report_warning_args(message, {MessageArgument(arguments)...});
}

// Only the first fatal message of a compile is shown; none returns.
template <class... Arguments>
[[noreturn]] void report_fatal(Message message, const Arguments&... arguments)
{
    report_fatal_args(message, {MessageArgument(arguments)...});
}

// An inconsistency inside the code generator, which `text` and `number` identify.
[[noreturn]] void report_backend_error(std::string_view text, int number, std::string_view file, int line);

// True in browse compiles, and in code-completion compiles away from the completion point: errors are only marked.
bool message_suppressed();

// Forms whose one argument is the text of a symbol, a name, a keyword or the current token.
void report_error_symbol(Message message, SymbolRecord* symbol);
void report_warning_symbol(Message message, SymbolRecord* symbol);
void report_error_name(Message message, const NameRecord* name);
void report_warning_name(Message message, const NameRecord* name);
void report_error_keyword(Message message, TokenCode keyword);

// Error recovery for the parsers: reports the message, if any, and skips to the next ';' or '}' outside braces (in a
// directive, to the end of the line). A '}' is left to be read again.
void resync_tokens(Message message = Message::none);
void report_error_resync(Message message, MessageArgument argument);

} // namespace qz
