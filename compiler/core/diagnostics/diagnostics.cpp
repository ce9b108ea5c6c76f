#include "compiler/core/diagnostics/diagnostics.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/base/host.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/message_context.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "platform/text.h"

#include <charconv>
#include <cstdlib>

namespace qz {

DiagnosticsState diagnostics;
const StateRegion diagnostics_region{diagnostics};

namespace {

// In a code-completion compile, errors this close to the completion point are shown.
constexpr int completion_window_lines = 5;

Severity severity_of(Message message)
{
    if (message == Message::user_break)
        return Severity::user_break;
    return message < first_error ? Severity::fatal : message < first_warning ? Severity::error : Severity::warning;
}

void count_error()
{
    ++diagnostics.error_count;
    ++diagnostics.message_count;
    diagnostics.errors_reported = true;
}

bool reaches(int count, int limit)
{
    return limit != 0 && count >= limit;
}

// Outside a compile there is nothing to stop, and nowhere to jump to.
void check_message_limits()
{
    if (compiler_state == CompilerState::idle)
        return;
    host->update_line_count();
    int warnings = diagnostics.message_count - diagnostics.error_count;
    if (!reaches(diagnostics.error_count, CONFIG.error_limit) && !reaches(warnings, CONFIG.warning_limit))
        return;
    count_error();
    issue_message(Message::too_many_messages);
    diagnostics.fatal_reported = true;
    note_fatal_message();
    leave_compilation(RecoveryCode::stopped);
}

} // namespace

std::string MessageArgument::format(char conversion) const
{
    if (kind_ == Kind::text)
        return std::string(text_);
    if (kind_ == Kind::fragment)
        return load_resource_text(static_cast<Text>(number_));
    char digits[24];
    return {digits, conversion == 'x' ? std::to_chars(digits, std::end(digits), static_cast<uint64_t>(number_), 16).ptr
                                      : std::to_chars(digits, std::end(digits), number_).ptr};
}

std::string format_text(std::string_view format, MessageArguments arguments)
{
    std::string text;
    const MessageArgument* next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        size_t letter = format[i] == '%' ? format.find_first_not_of('l', i + 1) : format.npos;
        if (letter == format.npos || std::string_view("sdx").find(format[letter]) == format.npos) {
            text += format[i];
            continue;
        }
        if (next != arguments.end())
            text += next++->format(format[letter]);
        i = letter;
    }
    return text;
}

void issue_message(Message message, MessageArguments arguments)
{
    std::string text = format_text(load_resource_text(message), arguments);
    if (in_evaluator())
        return evaluator->eval_message_abort(text);
    Diagnostic diagnostic{message, severity_of(message), {}, 0, 0, {}, std::move(text)};
    if (compile_phase != CompilePhase::no_source) {
        diagnostic.file = FILENAME ? FILENAME : "";
        diagnostic.line = static_cast<int>(lexer.message_line);
        diagnostic.column = static_cast<int>(lexer.message_column);
        if (!diagnostics.function_name_withheld)
            diagnostic.function = current_function_text();
    }
    host->show_diagnostic(diagnostic);
}

bool message_suppressed()
{
    if (compile_mode != CompileMode::kibitz)
        return compile_mode == CompileMode::browse;
    return std::abs(static_cast<int>(lexer.current_line) - kibitz.line) > completion_window_lines || !FILENAME ||
           !platform::equal_ignoring_case(FILENAME, kibitz.file_name);
}

void report_error_args(Message message, MessageArguments arguments)
{
    diagnostics.errors_reported = true;
    if (diagnostics.fatal_reported || diagnostics.messages_suppressed)
        return;
    if (!in_evaluator() && message_suppressed()) {
        diagnostics.error_count = diagnostics.message_count = 1;
        return;
    }
    report_enclosing_instantiations();
    issue_message(message, arguments);
    count_error();
    check_message_limits();
}

bool warning_enabled(Message warning)
{
    return warning_state(warning) && CONFIG.warnings_mode != WarningsMode::off && !in_evaluator() &&
           compile_mode == CompileMode::compile && !diagnostics.warnings_muted && !diagnostics.messages_suppressed &&
           !diagnostics.fatal_reported;
}

void report_warning_args(Message message, MessageArguments arguments)
{
    if (!warning_enabled(message))
        return;
    report_enclosing_instantiations();
    issue_message(message, arguments);
    ++diagnostics.message_count;
    check_message_limits();
}

void report_fatal_args(Message message, MessageArguments arguments)
{
    // An evaluation ends with the message and leaves nothing behind that would silence the next one.
    if (in_evaluator())
        evaluator->eval_fatal_abort(format_text(load_resource_text(message), arguments));
    if (!std::exchange(diagnostics.fatal_reported, true)) {
        issue_message(message, arguments);
        count_error();
        host->update_line_count();
        note_fatal_message();
    }
    leave_compilation(message == Message::user_break ? RecoveryCode::user_break : RecoveryCode::fatal);
}

void report_backend_error(std::string_view text, int number, std::string_view file, int line)
{
    if (!host->is_console())
        report_fatal(Message::internal_code_generator_error);
    host->post_message(format_text("Internal backend error %s%d compiling %s(%d)", {text, number, file, line}));
    count_error();
    leave_compilation(RecoveryCode::stopped);
}

void fatal_out_of_memory()
{
    // Reporting needs stack of its own.
    stack_limit = nullptr;
    report_fatal(Message::out_of_memory);
}

} // namespace qz
