// The console's side of the host interface: files of the operating system, and one printed line for each message.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "tools/console/console_program.h"
#include "tools/console/interrupts.h"

#include <cerrno>
#include <cstdio>

namespace qz {
namespace {

constexpr size_t code_length = 5; // "E2075"

// F1009 and the fatal messages after it print as errors.
Text kind_text(Message message)
{
    return message < Message::cannot_open_input_file ? Text::fatal
           : message < first_warning                 ? Text::error
                                                     : Text::warning;
}

} // namespace

void write_console_text(std::string_view text)
{
    std::string line(text);
    std::erase(line, '\r');
    std::fwrite(line.data(), 1, line.size(), stdout);
}

bool ConsoleProgram::out_of_handles()
{
    return errno == EMFILE;
}

HostFile ConsoleProgram::create_file(const std::string& name)
{
    return create_interruptible_file(name);
}

int32_t ConsoleProgram::read_file(HostFile file, void* buffer, uint32_t size)
{
    return static_cast<int32_t>(platform::read_some(file, buffer, size));
}

bool ConsoleProgram::write_file(HostFile file, const void* data, uint32_t size)
{
    return platform::write_all(file, data, size);
}

bool ConsoleProgram::close_file(HostFile file)
{
    note_file_complete(file);
    return platform::close_file(file);
}

// Error E2451 prog.c 12: Undefined symbol 'x' in function main
void ConsoleProgram::show_diagnostic(const Diagnostic& diagnostic)
{
    std::string_view text = diagnostic.text;
    bool has_code = text.size() > code_length;
    std::string line = load_resource_text(kind_text(diagnostic.number)) + ' ';
    line += text.substr(0, code_length);
    if (!diagnostic.file.empty())
        line.append(" ").append(diagnostic.file);
    if (diagnostic.line != 0)
        line.append(" ").append(std::to_string(diagnostic.line));
    line.append(": ").append(has_code ? text.substr(code_length + 1) : text);
    if (!diagnostic.function.empty())
        line += format_text(load_resource_text(Text::in_function), {diagnostic.function});
    post_message(line);
}

void ConsoleProgram::post_message(const std::string& text)
{
    write_console_text(text);
    if (!text.ends_with('\n'))
        write_console_text("\n");
}

std::optional<bool> ConsoleProgram::apply_own_switch(std::string_view text)
{
    if (text == "w!" || text == "w!-") {
        CONFIG.batch.set(BatchFlag::warnings_fail, text == "w!");
    } else if (text == "gb" || text == "jb") {
        CONFIG.batch.set(text == "gb" ? BatchFlag::stop_after_warnings : BatchFlag::stop_after_errors);
    } else if ((text == "tDi" || text == "tDd" || text == "tDde") && compile_phase != CompilePhase::output_open) {
        CONFIG.target_kind = TargetKind::console;
        CONFIG.console_form = text == "tDi"   ? ConsoleForm::program
                              : text == "tDd" ? ConsoleForm::dll
                                              : ConsoleForm::dll_explicit;
    } else {
        return std::nullopt;
    }
    return true;
}

} // namespace qz
