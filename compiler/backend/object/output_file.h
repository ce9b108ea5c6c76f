// The buffered file through which the object module or the assembler text reaches the host. One is open at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qz {

// A file that cannot be created is F1002; a failed write is F1013.
void open_output_file(std::string_view name);
void close_output_file();

// Closes and deletes the file, if one is open.
void discard_output_file();

// While no file is open, these do nothing.
void put_output_byte(uint8_t byte);
void put_output_bytes(std::span<const uint8_t> bytes);
void put_output_text(std::string_view text);
void put_output_decimal(int64_t value);

// Writes texts, characters and integers one after the other: put_asm("\tdb\t", count, "\r\n").
template <typename... Pieces>
void put_asm(const Pieces&... pieces)
{
    auto put = []<typename Piece>(const Piece& piece) {
        if constexpr (std::is_same_v<Piece, char>)
            put_output_byte(static_cast<uint8_t>(piece));
        else if constexpr (std::is_integral_v<Piece>)
            put_output_decimal(static_cast<int64_t>(piece));
        else
            put_output_text(piece);
    };
    (put(pieces), ...);
}

} // namespace qz
