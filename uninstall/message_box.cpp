#include "uninstall/message_box.h"

#include <cstdio>
#include <unistd.h>

namespace qz::uninstall {
namespace {

// Without windows a box is a few lines on standard error; a question is answered on the terminal, else with No, which
// leaves everything in place.
VxBoxAnswer console_box(const char* text, const char* caption, VxBoxStyle style)
{
    std::fprintf(stderr, "%s%s%s\n", caption, *caption ? ": " : "", text);
    if (style != VxBoxStyle::yes_no_question)
        return VxBoxAnswer::ok;
    if (!::isatty(STDIN_FILENO))
        return VxBoxAnswer::no;
    std::fputs("[y/N] ", stderr);
    char answer[16] = "";
    return std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y') ? VxBoxAnswer::yes
                                                                                              : VxBoxAnswer::no;
}

VxMessageBox current_box = console_box;

} // namespace

std::string message_text(MessageText text)
{
    switch (text) {
    case MessageText::orb_caption: return "ORB services";
    case MessageText::agent_service_question: return "The ORB's agent service is installed. Do you want to remove it?";
    case MessageText::activation_service_question:
        return "The ORB's object-activation service is installed. Do you want to remove it?";
    case MessageText::no_rights_warning:
        return "The product was installed by an administrator. Only an administrator can remove its settings.";
    }
    return {};
}

VxBoxAnswer show_box(std::string_view text, std::string_view caption, VxBoxStyle style)
{
    return current_box(std::string(text).c_str(), std::string(caption).c_str(), style);
}

void set_message_box(VxMessageBox message_box)
{
    current_box = message_box ? message_box : console_box;
}

void beep()
{
    if (::isatty(STDERR_FILENO))
        std::fputc('\a', stderr);
}

} // namespace qz::uninstall
