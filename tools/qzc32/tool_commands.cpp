#include "tools/qzc32/tool_commands.h"

#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <utility>

namespace qz {
namespace {

constexpr const char* line_end = "\r\n";
constexpr const char* continued = "+\r\n";

// With backslashes, and in quotes when it holds a character that separates the parts of a command.
std::string command_path(std::string_view path)
{
    std::string text = platform::to_backslashes(path);
    return text.find_first_of(" \t+,;") == text.npos && !text.starts_with('@') ? text : '"' + text + '"';
}

std::string output_prefix()
{
    return platform::make_dir_prefix(CONFIG.output_directory.text());
}

std::string find_in_library_paths(const std::string& name)
{
    if (platform::matching_files(name).empty())
        for (const std::string& directory : option_lists.library_directories)
            if (!platform::matching_files(directory + name).empty())
                return directory + name;
    return name;
}

bool is_package()
{
    return CONFIG.target_flags.has(TargetFlag::package);
}
bool is_console_target()
{
    return CONFIG.target_kind == TargetKind::console;
}

std::string start_up_object()
{
    if (is_package())
        return "c0pkg32.obj";
    if (is_console_target() && CONFIG.is_console_dll())
        return "c0d32.obj";
    std::string stem = is_console_target() ? "c0x32" : CONFIG.is_dll() ? "c0d32" : "c0w32";
    return stem + (CONFIG.unicode ? "w.obj" : ".obj");
}

std::string run_time_library()
{
    std::string stem = CONFIG.target_flags.has(TargetFlag::class_library) ? "cp32mt"
                       : CONFIG.multithreaded                             ? "cw32mt"
                                                                          : "cw32";
    return stem + (CONFIG.target_flags.has(TargetFlag::runtime_dll) ? "i.lib" : ".lib");
}

std::string program_name(const LinkJob& job)
{
    const char* extension = is_package() ? ".bpl" : CONFIG.is_dll() ? ".dll" : ".exe";
    if (CONFIG.executable_name)
        return platform::add_default_extension(CONFIG.executable_name.text(), extension);
    if (job.first_object.empty())
        return {};
    return std::string(output_prefix().empty() ? job.first_object : platform::file_name_of(job.first_object)) +
           extension;
}

// "/v+" and "/v-" tell the linker where debug information starts and stops being wanted.
class DebugMarks {
public:
    explicit DebugMarks(bool on) : on_(on) {}

    std::string before(const LinkInput& input)
    {
        if (input.debug_info == on_)
            return {};
        on_ = input.debug_info;
        return on_ ? "/v+" : "/v-";
    }

private:
    bool on_;
};

std::string objects_line(const LinkJob& job, DebugMarks& marks)
{
    std::string line = command_path(find_in_library_paths(start_up_object()));
    for (const LinkInput& object : job.objects) {
        if (std::string mark = marks.before(object); !mark.empty())
            line += continued + mark;
        line += continued + command_path(object.name);
    }
    return line + line_end;
}

std::string switches_line(const LinkJob& job)
{
    std::string line = is_package() ? "/Gn/Gi" : "/Gn";
    if (job.quiet)
        line += "/q";
    const char* separator = "/L";
    for (const std::string& directory : option_lists.library_directories)
        line.append(std::exchange(separator, ";"))
            .append("\"")
            .append(platform::to_backslashes(directory))
            .append("\"");
    line += job.switches.flags_text();
    line += is_console_target() ? "/ap" : "/aa";
    line += is_package() ? "/Tpp" : CONFIG.is_dll() ? "/Tpd" : "/Tpe";
    return line + job.switches.options_text() + line_end;
}

std::string libraries_line(const LinkJob& job, DebugMarks& marks)
{
    std::string line;
    if (CONFIG.has_memory_checks())
        line += command_path(find_in_library_paths("qg32.lib")) + continued;
    for (const LinkInput& library : job.libraries) {
        if (std::string mark = marks.before(library); !mark.empty())
            line += mark + continued;
        std::string pattern = find_in_library_paths(library.name);
        std::vector<std::string> matches = platform::matching_files(pattern);
        for (const std::string& match : matches.empty() ? std::vector{pattern} : matches)
            line += command_path(match) + continued;
    }
    if (CONFIG.target_flags.has(TargetFlag::class_library))
        line.append("ocl.lib").append(continued);
    return line + "import32.lib" + continued + run_time_library() + line_end;
}

} // namespace

bool is_safe_in_command(std::string_view name)
{
    return name.find_first_of("\"\r\n") == name.npos;
}

std::string assembler_command(std::string_view source, std::string_view options, std::string_view object)
{
    // The assembler adds the extension, unless the name seems to have one.
    std::string_view stem = platform::without_extension(source);
    bool stem_suffices = platform::extension_of(source) == ".asm" && platform::extension_of(stem).empty();
    return command_path(stem_suffices ? stem : source).append(options) + " ," + command_path(object) + "  ;";
}

std::string default_object_name(std::string_view source)
{
    return output_prefix().append(platform::base_name_of(source)) + ".obj";
}

std::string program_path(const LinkJob& job)
{
    std::string program = program_name(job);
    bool is_absolute = !program.empty() && platform::is_separator(program[0]);
    return is_absolute ? program : output_prefix() + program;
}

std::string link_response_text(LinkJob job)
{
    if (job.debug_info_varies)
        job.switches.set_flag('v', false);
    DebugMarks marks(CONFIG.debug_info && !job.debug_info_varies);
    std::string program = program_name(job);

    std::string text = objects_line(job, marks);
    text += command_path(program_path(job)) + line_end;
    text += switches_line(job);
    text += libraries_line(job, marks);
    if (std::string definitions = platform::replace_extension(program, ".def"); platform::file_exists(definitions))
        text += command_path(definitions) + line_end;
    return text;
}

} // namespace qz
