// The helper's message boxes and their texts.
#pragma once

#include "uninstall/vxuninst.h"

#include <string>
#include <string_view>

namespace qz::uninstall {

// The module's own texts, by their numbers.
enum class MessageText {
    orb_caption = 100,
    agent_service_question = 110,
    activation_service_question = 120,
    no_rights_warning = 200,
};

std::string message_text(MessageText text);

// Shows a box through the function that UninstSetMessageBox put in place.
VxBoxAnswer show_box(std::string_view text, std::string_view caption, VxBoxStyle style);
void set_message_box(VxMessageBox message_box);

// The system's default sound, where there is a terminal to sound it.
void beep();

} // namespace qz::uninstall
