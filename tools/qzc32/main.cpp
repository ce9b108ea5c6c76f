// qzc32, the command-line compiler: compiles the sources that it is given, assembles what went through assembly
// text, and links everything.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/console/console_program.h"
#include "tools/qzc32/response_files.h"
#include "tools/qzc32/tool_commands.h"

#include <cstdio>
#include <cstdlib>

namespace qz {
namespace {

constexpr const char* linker_name = "vlink32.exe";
constexpr const char* link_response_file = "zeltoc.$ln"; // the name that DO_NOT_DELETE_LNK_FILE keeps
constexpr size_t longest_direct_command = 127;
constexpr int assembler_gave_up = 11;
constexpr int help_line_count = static_cast<int>(Text::compiler_help_23) - static_cast<int>(Text::compiler_help_1) + 1;

bool is_library_name(std::string_view name)
{
    return platform::has_extension(name, ".lib") || platform::has_extension(name, ".bpi");
}

class Compiler final : public ConsoleProgram {
    std::optional<bool> apply_own_switch(std::string_view text) override;
    void print_banner() override;
    void print_usage() override;
    void process_arguments(std::span<const Argument> arguments) override;

    void apply_late_switch(std::string_view text);
    void process_file_argument(const std::string& name);
    void process_matched_file(const std::string& path);
    void run_assembler(const std::string& source, std::string_view options, const std::string& object);
    void link();
    int spawn_tool(const std::string& program, std::string command);
    void check_name(std::string_view name, std::string_view tool);

    std::string assembler_name_ = "zasm32.exe";
    LinkJob link_job_;
};

std::optional<bool> Compiler::apply_own_switch(std::string_view text)
{
    if (compile_phase != CompilePhase::no_source)
        return ConsoleProgram::apply_own_switch(text);
    if (text.starts_with('l'))
        return link_job_.switches.apply_linker_switch(text.substr(1));
    if (text.starts_with('E')) {
        assembler_name_ = text.substr(1);
        return true;
    }
    if (text == "M" || text == "M-") {
        CONFIG.link_map = text == "M";
        link_job_.switches.set_flag('m', CONFIG.link_map);
        return true;
    }
    if (text == "v" || text == "v-")
        link_job_.switches.set_flag('v', text == "v");
    return ConsoleProgram::apply_own_switch(text);
}

void Compiler::print_banner()
{
    write_console_text(load_resource_text(Text::compiler_title) + version_text +
                       load_resource_text(Text::compiler_notice));
}

void Compiler::print_usage()
{
    for (Text text : {Text::syntax_is, Text::compiler_name, Text::syntax_summary})
        write_console_text(load_resource_text(text));
    for (int line = 0; line < help_line_count; ++line)
        write_console_text(load_resource_text_indexed(Text::compiler_help_1, line));
}

void Compiler::process_arguments(std::span<const Argument> arguments)
{
    if (CONFIG.object_name) {
        const char* extension = CONFIG.assembly_output && !CONFIG.compile_via_assembly ? ".asm" : ".obj";
        CONFIG.object_name = OptionText(platform::add_default_extension(CONFIG.object_name.text(), extension));
    }
    {
        ScopedValue debug_info(CONFIG.debug_info);
        for (const Argument& argument : arguments) {
            if (argument.is_switch)
                apply_late_switch(std::string_view(argument.text).substr(1));
            else
                process_file_argument(argument.text);
            link_job_.debug_info_varies |= CONFIG.debug_info != debug_info.saved();
            if (must_stop())
                break;
        }
    }
    if (!CONFIG.compile_only && !failed_)
        link();
}

// Of the switches behind the first file name only -v counts, so that debug information can be chosen file by file.
void Compiler::apply_late_switch(std::string_view text)
{
    if (text.starts_with('v'))
        apply_option(OptionLevel::without_paths, text);
}

// A DLL is not compiled as a source: its functions reach a program through its import library.
void Compiler::process_file_argument(const std::string& name)
{
    if (platform::has_extension(name, ".dll")) {
        write_console_text(load_resource_text(Text::error) +
                           format_text(load_resource_text(Text::dll_argument), {name.c_str()}));
        failed_ = true;
    } else if (is_library_name(name))
        link_job_.libraries.push_back({name, CONFIG.debug_info});
    else
        for (const std::string& path : files_named_by(name))
            process_matched_file(path);
}

void Compiler::process_matched_file(const std::string& path)
{
    if (link_job_.first_object.empty())
        link_job_.first_object = platform::without_extension(path);
    if (platform::has_extension(path, ".obj"))
        return link_job_.objects.push_back({path, CONFIG.debug_info});

    write_console_text(path + ":\n");
    std::string object = default_object_name(path);
    if (platform::has_extension(path, ".asm")) {
        run_assembler(path, build_assembler_options(CONFIG.debug_info ? "/zi" : ""), object);
    } else {
        if (CONFIG.object_name)
            object = CONFIG.object_name.text();
        CompileOutcome outcome = compile_source_file(path);
        if (outcome.result == CompileResult::needs_assembly) {
            bool failed_before = std::exchange(failed_, false);
            run_assembler(outcome.assembly_file, outcome.assembler_options, object);
            if (!failed_)
                platform::delete_file(outcome.assembly_file);
            failed_ |= failed_before;
        }
    }
    link_job_.objects.push_back({object, CONFIG.debug_info});
}

void Compiler::run_assembler(const std::string& source, std::string_view options, const std::string& object)
{
    check_name(source + object, assembler_name_);
    int status = spawn_tool(assembler_name_, assembler_command(source, options, object));
    if (status == assembler_gave_up)
        end_run();
    failed_ |= status != 0;
}

void Compiler::link()
{
    for (const auto& inputs : {link_job_.objects, link_job_.libraries})
        for (const LinkInput& input : inputs)
            check_name(input.name, linker_name);
    for (const std::string& directory : option_lists.library_directories)
        check_name(directory, linker_name);
    for (OptionText name : {CONFIG.executable_name, CONFIG.output_directory})
        check_name(name.text(), linker_name);
    check_name(link_job_.first_object, linker_name);

    link_job_.quiet = quiet_;
    ResponseFile response("zeltoc", ".$ln", link_response_text(link_job_));
    if (!response.written())
        driver_fatal(Message::cannot_create_link_response);
    // A linker that says it succeeded has still failed when the program is not there, or is the one from before.
    std::string program = program_path(link_job_);
    uint32_t earlier_program = platform::file_fingerprint(program);
    bool linked = spawn_tool(linker_name, "@" + response.name()) == 0;
    bool written = platform::file_exists(program) && platform::file_fingerprint(program) != earlier_program;
    if (linked && !written)
        write_console_text(format_text(load_resource_text(Text::tool_wrote_nothing), {linker_name, program}));
    failed_ |= !linked || !written;
    if (std::getenv("DO_NOT_DELETE_LNK_FILE") && !response.keep_as(link_response_file))
        driver_fatal(Message::cannot_create_link_response);
}

void Compiler::check_name(std::string_view name, std::string_view tool)
{
    if (!is_safe_in_command(name))
        driver_fatal(Message::cannot_execute_command, tool);
}

// The tool gets the whole command as one argument; a long one goes through a file.
int Compiler::spawn_tool(const std::string& program, std::string command)
{
    auto path = platform::find_program(program);
    if (!path)
        driver_fatal(Message::cannot_execute_command, program);
    std::optional<ResponseFile> response;
    if (command.size() > longest_direct_command) {
        response.emplace("$cmd$", ".rsp", command);
        if (!response->written())
            driver_fatal(Message::cannot_execute_command, "$cmd$.rsp");
        command = "@" + response->name();
    }
    std::fflush(stdout);
    platform::ExitStatus status = platform::run_program(*path, {&command, 1});
    response.reset();

    if (status.kind == platform::ExitStatus::Kind::not_started)
        driver_fatal(Message::cannot_execute_command, program);
    if (status.kind == platform::ExitStatus::Kind::interrupted) {
        write_console_text(format_text(load_resource_text(Text::tool_ended_by_signal), {program, status.code}));
        end_run();
    }
    return status.code;
}

} // namespace
} // namespace qz

int main(int argument_count, char** arguments)
{
    qz::Compiler compiler;
    return compiler.compiler_main(argument_count, arguments);
}
