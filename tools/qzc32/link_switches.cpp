#include "tools/qzc32/link_switches.h"

#include "platform/text.h"

namespace qz {
namespace {

// These letters begin an option that takes the rest of the switch.
constexpr std::string_view option_letters = "ABEGHOPRSTVacjw";

bool is_letter(char c)
{
    return platform::is_lower(c) || platform::is_upper(c);
}

void set_member(std::set<char>& set, char member, bool on)
{
    if (on)
        set.insert(member);
    else
        set.erase(member);
}

} // namespace

bool LinkSwitches::apply_linker_switch(std::string_view text)
{
    if (text == "-") {
        flags_.clear();
        y_letters_.clear();
        return true;
    }
    while (!text.empty()) {
        bool on = !text.starts_with('-');
        text.remove_prefix(on ? 0 : 1);
        if (text.empty() || !(is_letter(text[0]) || platform::is_digit(text[0])))
            return false;
        size_t length = 1;
        if (text.starts_with("Vt")) {
            vt_ = on;
            length = 2;
        } else if (option_letters.find(text[0]) != text.npos) {
            queued_.emplace_back(text);
            length = text.size();
        } else if (text[0] != 'y') {
            set_flag(text[0], on);
        } else if (text.size() > 1 && is_letter(text[1])) {
            set_member(y_letters_, platform::to_lower(text[1]), on);
            length = 2;
        }
        text.remove_prefix(length);
    }
    return true;
}

void LinkSwitches::set_flag(char flag, bool on)
{
    set_member(flags_, flag, on);
    if (flags_.contains('m') || flags_.contains('s'))
        flags_.erase('x');
}

std::string LinkSwitches::flags_text() const
{
    std::string text;
    for (auto is_in_group : {platform::is_lower, platform::is_upper, platform::is_digit})
        for (char flag : flags_)
            if (is_in_group(flag))
                text += {'/', flag};
    for (char letter : y_letters_)
        text += {'/', 'y', letter};
    return text;
}

std::string LinkSwitches::options_text() const
{
    std::string text = vt_ ? "/Vt" : "";
    for (const std::string& option : queued_)
        text.append("/").append(option);
    return text;
}

} // namespace qz
