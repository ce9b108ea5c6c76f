// VPP32, the stand-alone preprocessor: runs the compiler's scanner over each file and writes the tokens as text.
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/paths.h"
#include "tools/VPP32/token_writer.h"
#include "tools/console/console_program.h"

#include <optional>
#include <set>

namespace qz {
namespace {

constexpr std::string_view output_extension = ".i";
constexpr size_t longest_extension = 3;

constexpr Text usage_texts[] = {
    Text::syntax_is,
    Text::preprocessor_name,
    Text::syntax_summary,
    Text::preprocessor_help_1,
    Text::preprocessor_help_2,
    Text::preprocessor_help_3,
    Text::preprocessor_help_4,
    Text::preprocessor_help_5,
    Text::preprocessor_help_6,
    Text::preprocessor_help_7,
    Text::preprocessor_help_8,
    Text::preprocessor_help_9,
    Text::preprocessor_help_10,
    Text::preprocessor_help_11,
};

// What a file includes is listed only where the file first appears.
void append_include_statistics(std::string& text, const IncludedFile& includer, size_t depth,
                               std::set<const IncludedFile*>& listed)
{
    if (!listed.insert(&includer).second)
        return;
    for (const IncludedFile* file : includer.children) {
        text.append(2 * (depth + 1), ' ');
        text += file->name + ": included:" + std::to_string(file->times_included) +
                ", lines:" + std::to_string(file->lines) + '\\' +
                std::to_string(file->total_at_close - file->total_at_open) + '\n';
        append_include_statistics(text, *file, depth + 1, listed);
    }
}

std::string statistics_text()
{
    const IncludedFile& main_file = included_files().front();
    std::string text =
        "\n\n/*\nFile: " + main_file.name + "  Total lines compiled: " + std::to_string(CUMLINENO) + '\n';
    std::set<const IncludedFile*> listed;
    append_include_statistics(text, main_file, 0, listed);
    return text + "\n*/\n";
}

void print_guard_report()
{
    for (const IncludedFile& file : included_files()) {
        if (&file == &included_files().front())
            continue;
        const char* format = file.guard_first_line ? "<%s> FASTGUARD(%d,%d)\n" : "<%s> NOGUARD\n";
        write_console_text(format_text(format, {file.name, file.guard_first_line, file.guard_last_line}));
    }
}

class Preprocessor final : public ConsoleProgram {
    bool is_quiet_switch(std::string_view text) const override;
    std::optional<bool> apply_own_switch(std::string_view text) override;
    void print_banner() override;
    void print_usage() override;
    void process_arguments(std::span<const Argument> arguments) override;

    ScannerObserver* scanner_observer() override { return &*writer_; }
    bool only_preprocesses() const override { return true; }
    void open_output() override;
    void read_tokens() override;

    bool apply_output_switch(std::string_view letter);
    void apply_language_switch(std::string_view text);
    void preprocess_file(const std::string& path);
    std::string output_name() const;

    OutputSwitches switches_;
    bool keeps_failed_output_ = false;
    bool gives_statistics_ = false;
    bool reports_guards_ = false;

    std::string source_;
    PreprocessedOutput output_;
    std::optional<TokenWriter> writer_; // a fresh one for each file
};

bool Preprocessor::is_quiet_switch(std::string_view text) const
{
    return text == "q" || (text.starts_with('o') && is_console_device_name(text.substr(1)));
}

// The configuration file is the compiler's, so its switches for code, the assembler and the linker are let pass.
std::optional<bool> Preprocessor::apply_own_switch(std::string_view text)
{
    if (text.starts_with('S'))
        return apply_output_switch(text.substr(1));
    if (text.starts_with('P'))
        apply_language_switch(text.substr(1));
    else if (text == "idl")
        switches_.accepts_idl = true;
    else if (!text.starts_with('O') && !text.starts_with('T') && !text.starts_with('l'))
        return ConsoleProgram::apply_own_switch(text);
    return true;
}

bool Preprocessor::apply_output_switch(std::string_view letter)
{
    if (letter.size() > 1)
        return false;
    switch (letter.empty() ? '\0' : letter.front()) {
    case '\0': switches_.marks_every_line = true; break;
    case '-': switches_.marks_every_line = false; break;
    case 'c': switches_.keeps_comments = true; break;
    case 'r': switches_.is_readable = true; break;
    case 'd': switches_.lists_macros = true; break;
    case 's': gives_statistics_ = true; break;
    case 'g': reports_guards_ = true; break;
    case 'k': keeps_failed_output_ = true; break;
    }
    return true;
}

// Alone, -P and -P- are about line information; with an extension behind them they choose the language.
void Preprocessor::apply_language_switch(std::string_view text)
{
    bool is_on = !text.starts_with('-');
    text.remove_prefix(is_on ? 0 : 1);
    if (text.empty()) {
        switches_.marks_every_line = is_on;
        return;
    }
    CONFIG.language.set(LanguageFlag::cplusplus, is_on);
    if (text == ".")
        switches_.marks_every_line = true;
    else
        option_lists.cplusplus_extension = '.' + std::string(text.substr(text.starts_with('.'), longest_extension));
}

void Preprocessor::print_banner()
{
    for (Text text : {Text::product_name, Text::platform_name, Text::preprocessor_title})
        write_console_text(load_resource_text(text));
    write_console_text(version_text + load_resource_text(Text::preprocessor_notice));
}

void Preprocessor::print_usage()
{
    for (Text text : usage_texts)
        write_console_text(load_resource_text(text));
}

void Preprocessor::process_arguments(std::span<const Argument> arguments)
{
    for (const Argument& argument : arguments) {
        if (argument.is_switch)
            continue;
        for (const std::string& path : files_named_by(argument.text))
            preprocess_file(path);
        if (must_stop())
            break;
    }
}

void Preprocessor::preprocess_file(const std::string& path)
{
    source_ = path;
    writer_.emplace(output_, switches_);
    if (compile_source_file(path).error_count != 0 && !keeps_failed_output_) {
        output_.discard();
    } else if (!output_.close()) {
        issue_message(Message::error_writing_output);
        failed_ = true;
    }
}

std::string Preprocessor::output_name() const
{
    if (CONFIG.object_name)
        return platform::replace_extension(CONFIG.object_name.text(), output_extension);
    return platform::make_dir_prefix(CONFIG.output_directory.text())
        .append(platform::base_name_of(source_))
        .append(output_extension);
}

void Preprocessor::open_output()
{
    std::string name = output_name();
    if (platform::same_file(name, source_))
        report_fatal(Message::cannot_create_output_file, name);
    output_.open(name, switches_.is_readable ? PreprocessedOutput::Form::readable : PreprocessedOutput::Form::plain);
    if (switches_.lists_macros)
        writer_->list_all_macros();
}

void Preprocessor::read_tokens()
{
    ensure_output_segments();
    writer_->write_token_stream();
    if (gives_statistics_)
        output_.write_text(statistics_text());
    if (reports_guards_)
        print_guard_report();
}

} // namespace
} // namespace qz

int main(int argument_count, char** arguments)
{
    qz::Preprocessor preprocessor;
    return preprocessor.compiler_main(argument_count, arguments);
}
