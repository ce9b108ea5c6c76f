// The string functions that programs for this system use beside those of <string.h>: a copy on the heap, comparisons
// that ignore case, and case changes in place. Each has its name with a leading underscore too. Case is that of
// ASCII, the one locale's, and a comparison folds both sides to lower case, so that '_' sorts before the letters.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <cerrno>

namespace qz::win32 {
namespace {

uint8_t folded(uint8_t character)
{
    return character >= 'A' && character <= 'Z' ? character - 'A' + 'a' : character;
}

uint8_t raised(uint8_t character)
{
    return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
}

int sign_of(int value)
{
    return (value > 0) - (value < 0);
}

// The system's library answers a null pointer with a null pointer, and no memory with ENOMEM.
Address duplicate(Process& process, Address text)
{
    if (!text)
        return 0;
    const Address copy = process.c_library.heap.copy_string(process.memory.string(text));
    if (!copy)
        set_errno(process, ENOMEM);
    return copy;
}

enum class End { at_zero, at_limit };

// Reads a byte at a time, so that it goes no further than the first difference or the limit.
template <End end>
int compare_folded(Process& process, Address left, Address right, uint32_t limit)
{
    for (uint32_t i = 0; i < limit; ++i) {
        const int one = folded(process.memory.load<uint8_t>(left + i));
        const int other = folded(process.memory.load<uint8_t>(right + i));
        if (one != other || (end == End::at_zero && one == 0))
            return sign_of(one - other);
    }
    return 0;
}

int compare_strings(Process& process, Address left, Address right)
{
    return compare_folded<End::at_zero>(process, left, right, UINT32_MAX);
}

template <uint8_t (*change)(uint8_t)>
Address change_case(Process& process, Address text)
{
    const uint32_t size = process.memory.string(text).size();
    for (uint8_t& character : process.memory.writable(text, size))
        character = change(character);
    return text;
}

constexpr Service services[] = {
    service<duplicate>("strdup"),
    service<duplicate>("_strdup"),
    service<compare_strings>("stricmp"),
    service<compare_strings>("_stricmp"),
    service<compare_folded<End::at_zero>>("strnicmp"),
    service<compare_folded<End::at_zero>>("_strnicmp"),
    service<compare_folded<End::at_limit>>("memicmp"),
    service<compare_folded<End::at_limit>>("_memicmp"),
    service<change_case<folded>>("strlwr"),
    service<change_case<folded>>("_strlwr"),
    service<change_case<raised>>("strupr"),
    service<change_case<raised>>("_strupr"),
};

} // namespace

const ServiceTable string_extension_services{Library::crt, services};

} // namespace qz::win32
