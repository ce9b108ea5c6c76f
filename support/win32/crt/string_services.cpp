// <string.h> and <ctype.h>. Each function reads no further than the language allows it to, so an array that ends at
// the end of a page is safe with those that take a length.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <algorithm>
#include <cctype>

namespace qz::win32 {
namespace {

int sign_of(int value)
{
    return (value > 0) - (value < 0);
}

Address move_bytes(Process& process, Address target, Address source, uint32_t size)
{
    const auto from = process.memory.readable(source, size);
    std::memmove(process.memory.writable(target, size).data(), from.data(), size);
    return target;
}

Address fill_bytes(Process& process, Address target, uint8_t value, uint32_t size)
{
    std::memset(process.memory.writable(target, size).data(), value, size);
    return target;
}

int compare_bytes(Process& process, Address left, Address right, uint32_t size)
{
    return sign_of(
        std::memcmp(process.memory.readable(left, size).data(), process.memory.readable(right, size).data(), size));
}

Address find_byte(Process& process, Address start, char byte, uint32_t size)
{
    const size_t distance = process.memory.bytes_until(start, byte, size).size();
    return distance < size ? start + distance : 0;
}

uint32_t length(Process&, String text)
{
    return text.size();
}

Address copy(Process& process, Address target, String source)
{
    process.memory.store_string(target, source);
    return target;
}

Address copy_padded(Process& process, Address target, Address source, uint32_t size)
{
    const std::string_view text = process.memory.string(source, size);
    process.memory.store_bytes(target, text);
    fill_bytes(process, target + text.size(), 0, size - text.size());
    return target;
}

Address append_at_most(Process& process, String target, Address source, uint32_t limit)
{
    process.memory.store_string(target.address_of(target.size()), process.memory.string(source, limit));
    return target.address;
}

Address append(Process& process, String target, Address source)
{
    return append_at_most(process, target, source, UINT32_MAX);
}

int compare_at_most(Process& process, Address left, Address right, uint32_t limit)
{
    for (uint32_t i = 0; i < limit; ++i) {
        const int one = process.memory.load<uint8_t>(left + i), other = process.memory.load<uint8_t>(right + i);
        if (one != other || one == 0)
            return sign_of(one - other);
    }
    return 0;
}

int compare(Process&, String left, String right)
{
    return sign_of(left.compare(right));
}

uint32_t transform(Process& process, Address target, String source, uint32_t size)
{
    if (source.size() < size)
        copy(process, target, source);
    return source.size();
}

// The terminator counts as part of the string here.
Address find_first(Process&, String text, char character)
{
    return text.address_of(character ? text.find(character) : text.size());
}

Address find_last(Process&, String text, char character)
{
    return text.address_of(character ? text.rfind(character) : text.size());
}

Address find_any(Process&, String text, String set)
{
    return text.address_of(text.find_first_of(set));
}

Address find_text(Process&, String text, String wanted)
{
    return text.address_of(text.find(wanted));
}

uint32_t span_inside(Process&, String text, String set)
{
    return std::min(text.find_first_not_of(set), text.size());
}

uint32_t span_outside(Process&, String text, String set)
{
    return std::min(text.find_first_of(set), text.size());
}

Address next_token(Process& process, Address start, String separators)
{
    Address& rest = process.c_library.next_token;
    start = start ? start : rest;
    const String text{start ? process.memory.string(start) : "", start};
    const size_t first = text.find_first_not_of(separators);
    const Address end = text.address_of(text.find_first_of(separators, first));
    if (end)
        process.memory.store<char>(end, '\0');
    rest = end ? end + 1 : 0;
    return text.address_of(first);
}

Address error_text(Process& process, int32_t number)
{
    return lasting_string(process, std::strerror(number));
}

// Only ASCII characters belong to a class.
template <int (*test)(int)>
bool is_in_class(Process&, uint32_t character)
{
    return character <= INT8_MAX && test(character);
}

template <int (*change)(int)>
uint32_t change_case(Process&, uint32_t character)
{
    return character <= INT8_MAX ? change(character) : character;
}

constexpr Service services[] = {
    service<move_bytes>("memcpy"),
    service<move_bytes>("memmove"),
    service<fill_bytes>("memset"),
    service<compare_bytes>("memcmp"),
    service<find_byte>("memchr"),
    service<length>("strlen"),
    service<copy>("strcpy"),
    service<copy_padded>("strncpy"),
    service<append>("strcat"),
    service<append_at_most>("strncat"),
    service<compare>("strcmp"),
    service<compare>("strcoll"),
    service<compare_at_most>("strncmp"),
    service<transform>("strxfrm"),
    service<find_first>("strchr"),
    service<find_last>("strrchr"),
    service<find_any>("strpbrk"),
    service<find_text>("strstr"),
    service<span_inside>("strspn"),
    service<span_outside>("strcspn"),
    service<next_token>("strtok"),
    service<error_text>("strerror"),
    service<is_in_class<std::isalnum>>("isalnum"),
    service<is_in_class<std::isalpha>>("isalpha"),
    service<is_in_class<std::iscntrl>>("iscntrl"),
    service<is_in_class<std::isdigit>>("isdigit"),
    service<is_in_class<std::isgraph>>("isgraph"),
    service<is_in_class<std::islower>>("islower"),
    service<is_in_class<std::isprint>>("isprint"),
    service<is_in_class<std::ispunct>>("ispunct"),
    service<is_in_class<std::isspace>>("isspace"),
    service<is_in_class<std::isupper>>("isupper"),
    service<is_in_class<std::isxdigit>>("isxdigit"),
    service<change_case<std::tolower>>("tolower"),
    service<change_case<std::toupper>>("toupper"),
};

} // namespace

const ServiceTable string_services{Library::crt, services};

} // namespace qz::win32
