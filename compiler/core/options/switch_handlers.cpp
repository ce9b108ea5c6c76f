#include "compiler/core/options/switch_handlers.h"

#include "compiler/core/base/host.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/characters.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>

namespace qz {

OptionLists option_lists;

namespace {

constexpr uint32_t shortest_identifier = 8;
constexpr size_t longest_extension = 3;

std::optional<uint32_t> leading_number(std::string_view text)
{
    uint32_t number = 0;
    if (std::from_chars(text.begin(), text.end(), number).ec != std::errc())
        return std::nullopt;
    return number;
}

bool consume(std::string_view& text, std::string_view prefix)
{
    bool found = text.starts_with(prefix);
    text.remove_prefix(found ? prefix.size() : 0);
    return found;
}

bool set_by_sign(bool& flag, std::string_view sign)
{
    if (!sign.empty() && sign != "+" && sign != "-")
        return false;
    flag = sign != "-";
    return true;
}

bool set_limit(uint8_t& limit, std::string_view text)
{
    auto number = leading_number(text);
    if (!number || *number > UINT8_MAX) {
        report_error(Message::limit_out_of_range);
        return false;
    }
    limit = static_cast<uint8_t>(*number);
    return true;
}

// The console programs search directories in the order given, the library in the reverse order.
bool add_directories(std::vector<std::string>& directories, std::string_view list)
{
    for (std::string_view piece : platform::split(list, ';')) {
        std::string directory(piece);
        std::erase(directory, '"');
        directories.insert(host->is_console() ? directories.end() : directories.begin(),
                           platform::make_dir_prefix(directory));
    }
    return true;
}

// The first of two definitions wins.
void add_option_macro(std::string_view name, std::string_view value)
{
    auto& macros = option_lists.macros;
    auto earlier = std::find_if(macros.begin(), macros.end(), [&](const OptionMacro& m) { return m.name == name; });
    if (earlier == macros.end())
        macros.push_back({std::string(name), std::string(value)});
    else if (earlier->value != value)
        report_warning(Message::macro_redefined, name);
}

struct TargetLetters {
    std::string_view letters;
    TargetKind kind;
    std::optional<ConsoleForm> form;
};

// Longer spellings stand before their prefixes.
constexpr TargetLetters target_letters[] = {
    {"CDE", TargetKind::console, ConsoleForm::dll_explicit},
    {"CD", TargetKind::console, ConsoleForm::dll},
    {"C-", TargetKind::windows, ConsoleForm::program},
    {"C", TargetKind::console, ConsoleForm::program},
    {"DE", TargetKind::dll_explicit, {}},
    {"ED", TargetKind::dll_explicit, {}},
    {"D", TargetKind::dll, {}},
    {"E", TargetKind::windows_explicit, {}},
    {"-", TargetKind::console, {}},
};

// R links the run-time library as a DLL and V the class library; each may come once.
bool set_library_letters(std::string_view letters)
{
    if (!letters.empty() && letters != "R" && letters != "V" && letters != "RV" && letters != "VR")
        return false;
    if (letters.find('V') != letters.npos)
        CONFIG.target_flags.set(TargetFlag::class_library);
    if (letters.find('R') != letters.npos) {
        CONFIG.target_flags.set(TargetFlag::runtime_dll);
        add_option_macro("_RTLDLL", "");
    }
    return true;
}

// A file name switches precompiled headers on, but leaves -Hu, which never writes, as it is.
void switch_precompiled_headers_on()
{
    if (CONFIG.precompiled_headers != PrecompiledHeaders::use_only)
        CONFIG.precompiled_headers = PrecompiledHeaders::generate_and_use;
}

} // namespace

std::string_view without_enclosing_quotes(std::string_view text)
{
    for (std::string_view quote : {"\\\"", "\""})
        if (text.size() >= 2 * quote.size() && text.starts_with(quote) && text.ends_with(quote))
            return text.substr(quote.size(), text.size() - 2 * quote.size());
    return text;
}

bool set_windows_target(std::string_view letters)
{
    if (letters == "C.") {
        if (compile_phase == CompilePhase::no_source)
            return false;
        CONFIG.target_kind = option_snapshot.target_kind;
        CONFIG.console_form = option_snapshot.console_form;
        return true;
    }
    for (const TargetLetters& target : target_letters) {
        if (consume(letters, target.letters)) {
            CONFIG.target_kind = target.kind;
            CONFIG.console_form = target.form.value_or(CONFIG.console_form);
            return set_library_letters(letters);
        }
    }
    bool is_bare = letters.empty();
    if (consume(letters, "P"))
        CONFIG.target_flags.set(TargetFlag::class_library | TargetFlag::package);
    else if (!is_bare && letters[0] != 'R' && letters[0] != 'V')
        return host->is_console();
    if (is_bare || CONFIG.target_kind == TargetKind::console)
        CONFIG.target_kind = TargetKind::windows;
    return set_library_letters(letters);
}

bool set_identifier_length(std::string_view number)
{
    auto length = leading_number(number);
    if (length == 0u)
        length = longest_identifier;
    if (!length || *length < shortest_identifier || *length > longest_identifier)
        return false;
    CONFIG.identifier_length = static_cast<uint8_t>(*length);
    update_identifier_limit();
    return true;
}

bool set_error_limit(std::string_view number)
{
    return set_limit(CONFIG.error_limit, number);
}
bool set_warning_limit(std::string_view number)
{
    return set_limit(CONFIG.warning_limit, number);
}

bool set_code_page(std::string_view number)
{
    auto code_page = leading_number(number);
    if (!code_page)
        return false;
    CONFIG.code_page = *code_page;
    init_code_page();
    return true;
}

bool set_cplusplus(std::string_view extension)
{
    CONFIG.language = consume(extension, "-") ? Flags<LanguageFlag>() : LanguageFlag::cplusplus;
    consume(extension, ".");
    option_lists.cplusplus_extension = ".";
    option_lists.cplusplus_extension += extension.empty() ? "cpp" : extension.substr(0, longest_extension);
    return true;
}

bool set_ansi(std::string_view sign)
{
    if (!sign.empty() && sign != "+")
        return false;
    if (CONFIG.is_cplusplus())
        CONFIG.identifier_length = longest_identifier;
    CONFIG.language_level = LanguageLevel::ansi;
    update_identifier_limit();
    return true;
}

bool add_include_directories(std::string_view list)
{
    return add_directories(option_lists.include_directories, list);
}
bool add_library_directories(std::string_view list)
{
    return add_directories(option_lists.library_directories, list);
}

std::vector<OptionMacro> split_macro_list(std::string_view list)
{
    std::vector<OptionMacro> macros;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string entry;
        for (; i < list.size() && list[i] != ';'; ++i) {
            bool takes_next = i + 1 < list.size() && (list[i] == '\\' || is_lead_byte(list[i]));
            if (takes_next && list.substr(i++, 2) != "\\;")
                entry += list[i - 1];
            entry += list[i];
        }
        std::string_view text = entry;
        size_t equals = std::min(text.find('='), text.size());
        std::string_view name = platform::trim(text.substr(0, equals));
        if (!name.empty())
            macros.push_back(
                {std::string(name), std::string(platform::trim(text.substr(std::min(equals + 1, text.size()))))});
    }
    return macros;
}

bool add_option_macros(std::string_view list)
{
    for (const OptionMacro& macro : split_macro_list(list))
        add_option_macro(macro.name, macro.value);
    return true;
}

bool remove_option_macro(std::string_view name)
{
    std::erase_if(option_lists.macros, [&](const OptionMacro& macro) { return macro.name == name; });
    return true;
}

bool add_assembler_option(std::string_view text)
{
    if (text == "-")
        option_lists.assembler_options.clear();
    else
        option_lists.assembler_options.emplace_back(text);
    return true;
}

bool set_pch_file(std::string_view name)
{
    switch_precompiled_headers_on();
    CONFIG.pch_file_name = OptionText(without_enclosing_quotes(name));
    return true;
}

bool set_pch_stop_file(std::string_view name)
{
    name = without_enclosing_quotes(name);
    switch_precompiled_headers_on();
    CONFIG.pch_stop_file = name.empty() ? OptionText() : OptionText(name);
    return true;
}

bool set_quoted_pch_stop_file(std::string_view quoted_name)
{
    return without_enclosing_quotes(quoted_name) != quoted_name && set_pch_stop_file(quoted_name);
}

bool set_header_replacement(std::string_view pair)
{
    size_t equals = pair.find('=');
    if (equals == pair.npos)
        return false;
    CONFIG.replaced_header = OptionText(without_enclosing_quotes(pair.substr(0, equals)));
    CONFIG.replacement_header = OptionText(without_enclosing_quotes(pair.substr(equals + 1)));
    return true;
}

bool set_global_destructor_count(std::string_view sign)
{
    if (!set_by_sign(CONFIG.global_destructor_count, sign))
        return false;
    if (CONFIG.global_destructor_count && warning_enabled(Message::user_message))
        issue_message(Message::user_message, {Text::xdg_is_obsolete}); // shown, but not counted
    return true;
}

bool set_exception_variables(std::string_view sign)
{
    return set_by_sign(exception_variables_external, sign);
}

std::vector<std::string> include_search_directories()
{
    std::vector<std::string> directories;
    for (std::string_view piece : platform::split(CONFIG.include_path.text(), ';'))
        directories.push_back(platform::make_dir_prefix(platform::trim(piece)));
    const auto& listed = option_lists.include_directories;
    directories.insert(directories.end(), listed.begin(), listed.end());
    return directories;
}

} // namespace qz
