// A file goes on the input stack when it is opened and comes off at its end, where the includer's name, line and
// conditionals come back.
#include "compiler/core/preprocess/source_files.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/preprocess/conditionals.h"
#include "compiler/core/preprocess/include_guards.h"
#include "compiler/core/preprocess/macro_table.h"
#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>

namespace qz {
namespace {

constexpr size_t deepest_include = 1000;

struct SourceFilesState {
    size_t depth = 0;
    std::deque<IncludedFile> included;
};

SourceFilesState files;
const StateRegion files_region{files};

IncludedFile& included_file_named(std::string_view name)
{
    for (IncludedFile& file : files.included)
        if (platform::equal_ignoring_case(file.name, name))
            return file;
    IncludedFile& file = files.included.emplace_back();
    file.name = name;
    file.total_at_open = CUMLINENO;
    return file;
}

void count_inclusion(SourceFile& file)
{
    file.statistics = &included_file_named(file.path);
    ++file.statistics->times_included;
    if (!file.includer || !file.includer->statistics)
        return;
    std::vector<IncludedFile*>& siblings = file.includer->statistics->children;
    if (std::find(siblings.begin(), siblings.end(), file.statistics) == siblings.end())
        siblings.push_back(file.statistics);
}

void count_lines(IncludedFile& statistics)
{
    if (statistics.lines == 0) {
        statistics.lines = lexer.current_line;
        statistics.total_at_close = CUMLINENO;
    }
}

void enter_file(std::string_view name, HostFile handle, uint32_t size)
{
    SourceFile& file = push_file_source();
    file.handle = handle;
    file.size = size;
    file.path = save_text(name);
    file.outer_conditionals = open_conditional_count();
    file.includer_name = std::exchange(FILENAME, file.path);
    file.includer_position = current_source_position();
    ++files.depth;

    lexer.current_line = 0;
    lexer.current_file_id = source_file_id(name);
    if (compile_mode == CompileMode::kibitz && name == kibitz.file_name)
        kibitz.file_id = static_cast<int32_t>(lexer.current_file_id);
    // The browser lists the include tree after every browse compile.
    if (CONFIG.browser_info || input.observer || compile_mode != CompileMode::compile)
        count_inclusion(file);
    begin_file_balance_check();
    note_included_file();
    note_file_change();
}

void close_file(SourceFile& file)
{
    file.is_ended = true;
    if (file.handle != no_host_file)
        host->close_file(std::exchange(file.handle, no_host_file));
    if (file.path)
        --files.depth;
}

void return_to_includer()
{
    SourcePosition position = input.file->includer_position;
    FILENAME = input.file->includer_name;
    lexer.current_line = lexer.message_line = position.line;
    lexer.current_file_id = current_token.position.file = position.file;
    pop_file_source();
}

// A file is read no further than its size says, which ends those that read without end, as some of /proc do. One
// whose size says 0 and that still has bytes to give holds nothing that can be read, and counts as not opened.
std::optional<uint32_t> size_to_read(std::string_view name, HostFile handle)
{
    const std::optional<uint64_t> size = platform::regular_file_size(name);
    if (!size)
        return UINT32_MAX;
    if (*size != 0)
        return static_cast<uint32_t>(std::min<uint64_t>(*size, UINT32_MAX));
    char probe[8];
    if (host->read_file(handle, probe, sizeof probe) != 0)
        return std::nullopt;
    return 0;
}

} // namespace

OpenResult open_source_file(std::string_view name)
{
    if (files.depth != 0 && include_is_guarded(name))
        return OpenResult::skipped_by_guard;
    // An included device or FIFO is no header: reading it may never end, and its open may wait for a writer.
    if (files.depth != 0 && platform::is_special_file(name))
        return OpenResult::not_found;
    if (files.depth == deepest_include)
        report_fatal(Message::includes_nested_too_deep);

    HostFile handle = open_with_retry(std::string(name));
    if (handle == no_host_file)
        return OpenResult::not_found;
    const std::optional<uint32_t> size = size_to_read(name, handle);
    if (!size) {
        host->close_file(handle);
        return OpenResult::not_found;
    }
    enter_file(name, handle, *size);
    return OpenResult::opened;
}

bool can_open_source_file(std::string_view name)
{
    if (platform::is_special_file(name))
        return false;
    HostFile handle = host->open_file(std::string(name));
    if (handle == no_host_file)
        return false;
    host->close_file(handle);
    return true;
}

bool end_source_file()
{
    if (input.top != input.file) {
        pop_input_source();
        return true;
    }
    SourceFile& file = *input.file;
    if (file.is_ended)
        return false;

    if (uint32_t line = drop_open_conditionals())
        report_error(Message::end_of_file_in_conditional, line);
    if (file.statistics)
        count_lines(*file.statistics);
    close_file(file);
    if (file.path)
        end_file_balance_check();
    if (!file.includer)
        return false;

    return_to_includer();
    set_current_source_file(lexer.current_file_id);
    update_std_names_macro();
    note_file_change();
    return true;
}

void close_all_sources()
{
    while (input.file) {
        while (input.top != input.file)
            pop_input_source();
        drop_open_conditionals();
        if (!input.file->is_ended)
            close_file(*input.file);
        if (!input.file->includer)
            return;
        return_to_includer();
    }
}

size_t include_depth()
{
    return files.depth;
}

void rename_source_file(std::string_view name)
{
    if (platform::equal_ignoring_case(name, FILENAME))
        return;
    FILENAME = save_text(name);
    lexer.current_file_id = source_file_id(name);
}

void note_file_change()
{
    host->note_file_change();
    host->update_line_count();
}

void update_std_names_macro()
{
    constexpr std::string_view name = "__USING_STD_NAMES__";
    ScopedValue unobserved(input.observer, nullptr);
    if (!input.file->uses_std_names)
        undefine_macro(name);
    else if (!is_macro_defined(name))
        define_macro_string("1", name);
}

const std::deque<IncludedFile>& included_files()
{
    return files.included;
}

} // namespace qz
