// What the compiler must know about the Windows code pages in which sources are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::platform {

constexpr uint32_t ansi_code_page = 1252;

// Whether the byte begins a double-byte character.
bool is_lead_byte(uint32_t code_page, uint8_t byte);

// Empty when the bytes are no text of that code page, or the code page is unknown.
std::u16string to_utf16(uint32_t code_page, std::string_view bytes);

} // namespace qz::platform
