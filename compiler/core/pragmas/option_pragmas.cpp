// The pragmas that change options from inside the source, with their two stacks, and the check that a file leaves
// both the packing and the option stack as it found them.
#include "compiler/core/base/header_roots.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/characters.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switch_handlers.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/pragmas/pragma_handlers.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/text.h"

#include <optional>
#include <vector>

namespace qz {
namespace {

constexpr uint8_t byte_alignment = 0;
constexpr uint8_t largest_alignment = 8;
constexpr uint8_t class_library_alignment = 4;

struct OptionSet {
    OptionRecord options;
    WarningStates warnings;
    bool anon_struct;

    bool operator==(const OptionSet&) const = default;
};

struct PackEntry {
    uint8_t alignment;
    const NameRecord* name;
};

struct FileStart {
    uint8_t alignment;
    size_t pushed_options;
};

struct OptionStacks {
    std::vector<OptionSet> options;
    std::vector<PackEntry> packs;
    std::vector<FileStart> open_files;
    bool checks_packing = true; // at the end of the current file
    bool checks_pushes = true;

    void visit_roots(RootVisitor& visit)
    {
        visit.list(packs, [&](PackEntry& entry) {
            visit(entry.name);
            visit.values(entry.alignment);
        });
    }
};

OptionStacks stacks;
const StateRegion stacks_region{stacks};

OptionSet snapshot_options()
{
    return {CONFIG, warning_states, pragma_options.anon_struct};
}

// What was derived from a switch goes back with it.
void restore_options(const OptionSet& set)
{
    OptionRecord replaced = std::exchange(CONFIG, set.options);
    if (CONFIG.unsigned_char != replaced.unsigned_char)
        char_signedness_changed();
    if (CONFIG.inline_intrinsics != replaced.inline_intrinsics)
        intrinsic_options_changed();
    if (CONFIG.code_page != replaced.code_page)
        init_code_page();
    warning_states = set.warnings;
    pragma_options.anon_struct = set.anon_struct;
}

void report_incorrect_option(std::string_view word)
{
    report_error(Message::incorrect_option, Text::pragma_directive, word);
}

void apply_switch(std::string_view word)
{
    bool is_switch = word.starts_with('-') || word.starts_with('/');
    if (!is_switch || (!apply_option(OptionLevel::all, word.substr(1)) && !CONFIG.is_ansi()))
        report_incorrect_option(word);
}

// Empty at the end of the line.
std::string read_option_word()
{
    std::string word;
    for (int c = skip_blanks_and_comments(); !ends_line(c) && !is_blank(c); c = peek_char())
        word += static_cast<char>(read_char());
    return word;
}

struct PackRequest {
    enum class Action : uint8_t { none, push, pop };

    Action action = Action::none;
    const NameRecord* name = nullptr;
    std::optional<uint64_t> size;
};

// After one item of the list: true at the `)`, and behind a comma that something follows.
bool pass_pack_separator()
{
    return next_token() == TokenCode::right_paren || (accept(TokenCode::comma) && !at(TokenCode::right_paren));
}

// [push | pop [, name]] [, size] )
std::optional<PackRequest> read_pack_request()
{
    PackRequest request;
    DirectiveTokens tokens;
    if (at(TokenCode::identifier)) {
        std::string_view action = current_token.name->view();
        if ((action != "push" && action != "pop") || !pass_pack_separator())
            return std::nullopt;
        request.action = action == "push" ? PackRequest::Action::push : PackRequest::Action::pop;
    }
    if (at(TokenCode::identifier)) {
        request.name = current_token.name;
        if (!pass_pack_separator())
            return std::nullopt;
    }
    if (at(TokenCode::int_constant)) {
        request.size = current_token.integer;
        next_token();
    }
    return at(TokenCode::right_paren) ? std::optional(request) : std::nullopt;
}

// With a name, everything that was pushed after the entry of that name goes too.
bool pop_packing(const NameRecord* name)
{
    while (!stacks.packs.empty()) {
        PackEntry entry = stacks.packs.back();
        stacks.packs.pop_back();
        if (!name || entry.name == name) {
            CONFIG.alignment = entry.alignment;
            return true;
        }
    }
    if (!CONFIG.is_ansi())
        report_warning(Message::pack_pop_without_push);
    CONFIG.alignment = option_snapshot.alignment;
    return false;
}

void set_packing(uint64_t size)
{
    switch (size) {
    case 1: CONFIG.alignment = byte_alignment; break;
    case 2:
    case 4:
    case 8: CONFIG.alignment = static_cast<uint8_t>(size); break;
    case 16: CONFIG.alignment = largest_alignment; break;
    default: report_bad_pragma();
    }
}

} // namespace

void push_options()
{
    stacks.options.push_back(snapshot_options());
}

void pop_options()
{
    if (stacks.options.empty())
        return report_warning(Message::option_pop_without_push);
    restore_options(stacks.options.back());
    stacks.options.pop_back();
}

void apply_pragma_option(std::string_view word)
{
    if (is_recording_tokens())
        record_pragma(RecordedPragma::option, word);
    else if (word == "push")
        push_options();
    else if (word == "pop")
        pop_options();
    else
        apply_switch(word);
}

void pragma_option()
{
    bool has_popped = false;
    bool is_first = true;
    for (std::string word; !(word = read_option_word()).empty(); is_first = false) {
        if (has_popped)
            report_error(Message::text_after_option_pop);
        bool is_stack_word = word == "push" || word == "pop";
        if (is_stack_word && !is_first) {
            report_incorrect_option(word);
            continue;
        }
        has_popped |= word == "pop";
        apply_pragma_option(word);
        if (include_depth() > 1)
            note_option_effect(is_stack_word ? word : word.substr(1));
    }
}

void check_options(std::string_view switches)
{
    if (is_recording_tokens())
        return record_pragma(RecordedPragma::checkoption, switches);
    OptionSet before = snapshot_options();
    for (std::string_view word : platform::split(switches, ' '))
        apply_switch(word);
    bool is_unchanged = snapshot_options() == before;
    restore_options(before);
    if (!is_unchanged)
        report_error(Message::checkoption_failed);
}

void pragma_checkoption()
{
    std::string switches;
    for (std::string word; !(word = read_option_word()).empty();)
        switches += word + ' ';
    check_options(switches);
}

void pragma_pack()
{
    std::optional<PackRequest> request = accept_char('(') ? read_pack_request() : std::nullopt;
    if (!request)
        return report_bad_pragma();

    if (request->action == PackRequest::Action::push)
        stacks.packs.push_back({CONFIG.alignment, request->name});
    else if (request->action == PackRequest::Action::none && !request->size)
        CONFIG.alignment = option_snapshot.alignment;
    else if (request->action == PackRequest::Action::pop && !pop_packing(request->name))
        return;
    if (request->size)
        set_packing(*request->size);
}

void pragma_anon_struct()
{
    std::string_view setting = scan_directive_name()->view();
    if (setting == "on" || setting == "off")
        pragma_options.anon_struct = setting == "on";
    else
        report_bad_pragma();
}

void pragma_nopackwarning()
{
    stacks.checks_packing = false;
}

void pragma_nopushoptwarn()
{
    stacks.checks_pushes = false;
}

// `begin` and `end.` bracket declarations that must have the layout of the Pascal-family class library.
void pragma_ostrelheader()
{
    std::string_view word = scan_directive_name()->view();
    if (word == "begin") {
        push_options();
        CONFIG.alignment = class_library_alignment;
        CONFIG.short_long_double_alignment = true;
        CONFIG.int_sized_enums = false;
        warning_state(Message::hides_virtual_function) = false;
    } else if (word == "end" && skip_blanks_and_comments() == '.') {
        pop_options();
    }
}

void begin_file_balance_check()
{
    stacks.open_files.push_back({CONFIG.alignment, stacks.options.size()});
}

void end_file_balance_check()
{
    FileStart start = stacks.open_files.back();
    stacks.open_files.pop_back();
    if (std::exchange(stacks.checks_packing, true) && CONFIG.alignment != start.alignment)
        report_warning(Message::packing_changed);
    if (std::exchange(stacks.checks_pushes, true) && stacks.options.size() != start.pushed_options)
        report_warning(Message::options_not_restored);
}

} // namespace qz
