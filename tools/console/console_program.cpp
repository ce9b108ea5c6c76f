#include "tools/console/console_program.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/options/warnings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/console/interrupts.h"
#include "tools/console/option_files.h"

#include <algorithm>

namespace qz {
namespace {

constexpr std::string_view default_configuration_file = "qzc32.cfg";
constexpr std::string_view default_pch_file = "QZ32DEF.CSM";

// Thrown by end_run.
struct EndOfRun {};

// "/tmp/a.c" is a file, "/c" and "/I/usr/include" are switches.
bool is_absolute_path(std::string_view text)
{
    size_t second_slash = text.find('/', 1);
    return platform::file_exists(text) ||
           (second_slash != text.npos && platform::is_directory(text.substr(0, second_slash + 1)));
}

Argument classify(std::string text)
{
    bool is_switch =
        text.starts_with('-') || text.starts_with('+') || (text.starts_with('/') && !is_absolute_path(text));
    return {std::move(text), is_switch};
}

// In the current directory when it is there, else in the program's.
std::string here_or_beside_program(std::string_view name)
{
    if (platform::file_exists(name))
        return std::string(name);
    return std::string(platform::directory_of(platform::program_path())).append(name);
}

void set_console_defaults()
{
    CONFIG.identifier_length = longest_identifier;
    CONFIG.debug_info = false;
    CONFIG.inline_expansion = true;
    CONFIG.output_directory = CONFIG.library_path = CONFIG.include_path = OptionText::empty();
    reset_current_warnings();
}

} // namespace

int ConsoleProgram::compiler_main(int argument_count, char** argument_values)
try {
    host = this;
    install_interrupt_handler();
    set_console_defaults();
    std::vector<Argument> arguments = expand_response_files({argument_values + 1, argument_values + argument_count});
    auto first_file = std::find_if(arguments.begin(), arguments.end(), [](const Argument& a) { return !a.is_switch; });
    std::span<const Argument> switches(arguments.begin(), first_file);

    quiet_ = std::any_of(switches.begin(), switches.end(), [&](const Argument& argument) {
        return !argument.text.starts_with('+') && is_quiet_switch(std::string_view(argument.text).substr(1));
    });
    if (!quiet_)
        print_banner();
    if (argument_count <= 1 || (argument_count == 2 && std::string_view(argument_values[1]) == "--help")) {
        print_usage();
        return 0;
    }
    process_options_and_config(switches);
    if (first_file == arguments.end())
        driver_fatal(Message::no_file_names);
    process_arguments({first_file, arguments.end()});
    return failed_ ? 1 : 0;
} catch (const EndOfRun&) {
    return 1;
}

std::vector<Argument> ConsoleProgram::expand_response_files(std::span<char*> words)
{
    std::vector<Argument> arguments;
    for (std::string_view word : words) {
        if (!word.starts_with('@')) {
            arguments.push_back(classify(std::string(word)));
            continue;
        }
        auto contents = platform::read_text_file(word.substr(1));
        if (!contents)
            driver_fatal(Message::file_not_found, word.substr(1));
        for (std::string& inner : split_response_file(*contents))
            arguments.push_back(classify(std::move(inner)));
    }
    return arguments;
}

// The command line's directories are searched before those of the configuration file, and its other switches win.
void ConsoleProgram::process_options_and_config(std::span<const Argument> switches)
{
    auto apply_command_line = [&](OptionLevel level) {
        for (const Argument& argument : switches)
            if (!argument.text.starts_with('+') && !apply_option(level, std::string_view(argument.text).substr(1)))
                driver_fatal(Message::incorrect_option, load_resource_text(Text::command_line), argument.text);
    };

    apply_command_line(OptionLevel::paths_only);
    auto named =
        std::find_if(switches.rbegin(), switches.rend(), [](const Argument& a) { return a.text.starts_with('+'); });
    if (named != switches.rend())
        apply_configuration_file(std::string_view(named->text).substr(1), true);
    else
        apply_configuration_file(here_or_beside_program(default_configuration_file), false);
    apply_command_line(OptionLevel::without_paths);

    if (CONFIG.precompiled_headers != PrecompiledHeaders::off && !CONFIG.pch_file_name)
        CONFIG.pch_file_name = OptionText(here_or_beside_program(default_pch_file));
    CONFIG.compile_only |= CONFIG.assembly_output;
    CONFIG.assembly_output |= CONFIG.compile_via_assembly;
    publish_current_warnings();
}

void ConsoleProgram::apply_configuration_file(std::string_view name, bool must_exist)
{
    auto contents = platform::read_text_file(name);
    if (!contents && must_exist)
        driver_fatal(Message::file_not_found, name);
    for (const std::string& word : split_configuration_file(contents.value_or(""))) {
        bool is_switch = word.starts_with('-') || word.starts_with('/');
        if (!is_switch || !apply_option(OptionLevel::all, std::string_view(word).substr(1)))
            driver_fatal(Message::incorrect_option, load_resource_text(Text::configuration_file), word);
    }
}

std::vector<std::string> ConsoleProgram::files_named_by(const std::string& argument)
{
    std::string pattern = platform::add_default_extension(argument, option_lists.cplusplus_extension);
    std::vector<std::string> files = platform::matching_files(pattern);
    if (files.empty()) {
        issue_message(Message::file_not_found, {pattern});
        last_outcome_.error_count = last_outcome_.message_count = 1;
        failed_ = true;
    }
    return files;
}

CompileOutcome ConsoleProgram::compile_source_file(const std::string& path)
{
    ScopedValue language(CONFIG.language);
    if (platform::has_extension(path, ".cpp"))
        CONFIG.language.set(LanguageFlag::cplusplus);
    last_outcome_ = compile_entry(path, *this);
    if (last_outcome_.crashed)
        end_run();

    if (last_outcome_.result == CompileResult::errors || last_outcome_.result == CompileResult::fatal) {
        write_console_text(format_text(load_resource_text(Text::errors_in_compile), {last_outcome_.error_count}));
        failed_ = true;
    } else if (last_outcome_.message_count != 0 && CONFIG.batch.has(BatchFlag::warnings_fail)) {
        failed_ = true;
    }
    return last_outcome_;
}

bool ConsoleProgram::must_stop()
{
    bool had_warnings = last_outcome_.message_count > last_outcome_.error_count;
    bool stop = (last_outcome_.error_count != 0 && CONFIG.batch.has(BatchFlag::stop_after_errors)) ||
                (had_warnings && CONFIG.batch.has(BatchFlag::stop_after_warnings));
    failed_ |= stop;
    return stop;
}

void ConsoleProgram::end_run()
{
    throw EndOfRun();
}

void ConsoleProgram::driver_fatal(Message message, std::string_view first, std::string_view second)
{
    issue_message(message, {first, second});
    end_run();
}

} // namespace qz
