// The numbered texts: diagnostics, and the fragments that are inserted into them or printed by the console programs.
#pragma once

#include <cstdint>
#include <string>

namespace qz {

enum class Message : int32_t {
    none = 0,
#define MESSAGE(code, name, text) name,
#include "compiler/core/diagnostics/messages.def"
#undef MESSAGE
};

using MessageNumber = Message;

constexpr Message first_error = Message::instructions_not_enabled;
constexpr Message first_warning = Message::ambiguous_operators;
constexpr Message last_warning = Message::redefined_as_non_inline;
constexpr int warning_count = static_cast<int>(last_warning) - static_cast<int>(first_warning) + 1;

constexpr int warning_index(Message warning)
{
    return static_cast<int>(warning) - static_cast<int>(first_warning);
}

enum class Text : int32_t {
#define TEXT(id, name, text) name = id,
#include "compiler/core/diagnostics/texts.def"
#undef TEXT
};

// The text in the user's language; a message begins with its code. Empty when there is no such number.
std::string load_resource_text(Message message);
std::string load_resource_text(Text text);
std::string load_resource_text_indexed(Text base, int index);

} // namespace qz
