// <stdlib.h> and <locale.h>, and what the start-up code and the guest's half of the library ask of the host. There is
// one locale, "C", in which a multibyte character is one byte; and there is no command processor.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace qz::win32 {
namespace {

// Memory

Address note_failure(Process& process, Address block)
{
    if (!block)
        set_errno(process, ENOMEM);
    return block;
}

Address allocate(Process& process, uint32_t size)
{
    return note_failure(process, process.c_library.heap.allocate(size));
}

Address allocate_zeroed(Process& process, uint32_t count, uint32_t size)
{
    const uint32_t total = std::min<uint64_t>(uint64_t{count} * size, UINT32_MAX);
    const Address block = allocate(process, total);
    if (block)
        std::ranges::fill(process.memory.writable(block, total), 0);
    return block;
}

void free_block(Process& process, Address block)
{
    if (block)
        process.c_library.heap.free(block);
}

Address reallocate(Process& process, Address block, uint32_t size)
{
    if (!block)
        return allocate(process, size);
    if (size != 0)
        return note_failure(process, process.c_library.heap.resize(block, size));
    free_block(process, block);
    return 0;
}

void swap_bytes(Process& process, Address first, Address second, uint32_t size)
{
    const auto one = process.memory.writable(first, size), other = process.memory.writable(second, size);
    for (uint32_t i = 0; i < size; ++i)
        std::swap(one[i], other[i]);
}

// Numbers

// Runs one of the host's `strto` functions and hands the end of the number and any error to the guest.
template <typename Parse>
auto parse_number(Process& process, String text, Address end_pointer, Parse parse)
{
    char* end = const_cast<char*>(text.c_str());
    errno = 0;
    const auto value = parse(text.c_str(), &end);
    if (errno)
        set_errno(process, errno);
    if (end_pointer)
        process.memory.store(end_pointer, text.address_of(end - text.c_str()));
    return value;
}

double parse_real(Process& process, String text, Address end)
{
    return parse_number(process, text, end, std::strtod);
}

int64_t parse_integer(Process& process, String text, Address end, int32_t base)
{
    return parse_number(process, text, end,
                        [base](const char* start, char** stop) { return std::strtoll(start, stop, base); });
}

int32_t parse_long(Process& process, String text, Address end, int32_t base)
{
    const int64_t value = parse_integer(process, text, end, base);
    if (!std::in_range<int32_t>(value))
        set_errno(process, ERANGE);
    return std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
}

// A minus sign negates in unsigned arithmetic.
uint32_t parse_unsigned_long(Process& process, String text, Address end, int32_t base)
{
    const int64_t value = parse_integer(process, text, end, base);
    if (value <= int64_t{UINT32_MAX} && value >= -int64_t{UINT32_MAX})
        return value;
    set_errno(process, ERANGE);
    return UINT32_MAX;
}

double to_real(Process& process, String text)
{
    return parse_real(process, text, 0);
}

int32_t to_integer(Process& process, String text)
{
    return parse_long(process, text, 0, 10);
}

uint32_t absolute(Process&, int32_t value)
{
    return std::abs(int64_t{value});
}

// A structure is returned through a hidden first argument.
Address divide(Process& process, Address result, int32_t dividend, int32_t divisor)
{
    if (divisor == 0)
        throw Exception{ExceptionCode::integer_divide_by_zero};
    process.memory.store<int32_t>(result, int64_t{dividend} / divisor);
    process.memory.store<int32_t>(result + 4, int64_t{dividend} % divisor);
    return result;
}

uint32_t next_random(Process& process)
{
    constexpr uint32_t guest_rand_max = 0x7FFF;
    uint32_t& state = process.c_library.random_state;
    state = state * 1103515245 + 12345;
    return state >> 16 & guest_rand_max;
}

void seed_random(Process& process, uint32_t seed)
{
    process.c_library.random_state = seed;
}

// Wide characters

int to_wide(Process& process, Address wide, Address bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return bytes ? -1 : 0;
    const auto character = process.memory.load<uint8_t>(bytes);
    if (wide)
        process.memory.store<uint16_t>(wide, character);
    return character != 0;
}

int multibyte_length(Process& process, Address bytes, uint32_t count)
{
    return to_wide(process, 0, bytes, count);
}

int to_multibyte(Process& process, Address bytes, uint16_t wide)
{
    if (!bytes || wide > UINT8_MAX)
        return bytes ? -1 : 0;
    process.memory.store<uint8_t>(bytes, wide);
    return 1;
}

// Copies at most `limit` characters, the terminator among them. Without a target it only counts.
template <typename To, typename From>
int32_t convert_string(Process& process, Address target, Address source, uint32_t limit)
{
    uint32_t length = 0;
    for (; !target || length < limit; ++length) {
        const auto character = process.memory.load<From>(source + length * sizeof(From));
        if (!std::in_range<To>(character))
            return -1;
        if (target)
            process.memory.store<To>(target + length * sizeof(To), character);
        if (character == 0)
            break;
    }
    return length;
}

Address set_locale(Process& process, int32_t /*category*/, Address name_address)
{
    const std::string_view name = name_address ? process.memory.string(name_address) : "";
    return name.empty() || name == "C" ? lasting_string(process, "C") : 0;
}

// `struct lconv`: the decimal point, nine empty texts, and eight numbers that are not available.
Address locale_conventions(Process& process)
{
    constexpr uint32_t text_count = 10, number_count = 8;
    const Address result = static_result(process);
    for (uint32_t i = 0; i < text_count; ++i)
        process.memory.store(result + 4 * i, lasting_string(process, i == 0 ? "." : ""));
    std::ranges::fill(process.memory.writable(result + 4 * text_count, number_count), SCHAR_MAX);
    return result;
}

// The environment, and the start and end of the program

Address get_environment_variable(Process& process, String name)
{
    if (!process.options.environment) {
        const char* value = std::getenv(name.c_str());
        return value ? lasting_string(process, value) : 0;
    }
    const std::string prefix = std::string(name) + "=";
    for (const std::string& variable : *process.options.environment)
        if (variable.starts_with(prefix))
            return lasting_string(process, variable.substr(prefix.size()));
    return 0;
}

int run_command(Process& process, Address command)
{
    if (!command)
        return 0;
    set_errno(process, ENOENT);
    return -1;
}

// A null-terminated array of strings whose characters are `character_size` bytes wide.
Address string_array(Process& process, const std::vector<std::string>& strings, uint32_t character_size)
{
    const Address array = allocate_zeroed(process, strings.size() + 1, sizeof(Address));
    for (size_t i = 0; i < strings.size(); ++i) {
        const Address copy = allocate_zeroed(process, strings[i].size() + 1, character_size);
        for (size_t position = 0; position < strings[i].size(); ++position)
            process.memory.store(copy + position * character_size, strings[i][position]);
        process.memory.store(array + i * sizeof(Address), copy);
    }
    return array;
}

// Stores the three arguments of `main`.
void get_main_arguments(Process& process, Address target, uint32_t character_size)
{
    const std::vector<std::string> environment = process.environment();
    process.memory.store<uint32_t>(target, process.options.arguments.size());
    process.memory.store(target + 4, string_array(process, process.options.arguments, character_size));
    process.memory.store(target + 8, string_array(process, environment, character_size));
}

// What `WinMain` gets: the command line without the program's name.
Address get_argument_text(Process& process, uint32_t character_size)
{
    const std::string text = command_line_of(std::span(process.options.arguments).subspan(1));
    return process.memory.load<Address>(string_array(process, {text}, character_size));
}

int add_exit_routine(Process& process, Address routine)
{
    process.c_library.exit_routines.push_back(routine);
    return 0;
}

Address next_exit_routine(Process& process)
{
    std::vector<Address>& routines = process.c_library.exit_routines;
    if (routines.empty())
        return 0;
    const Address routine = routines.back();
    routines.pop_back();
    return routine;
}

Address errno_address(Process& process)
{
    return process.thread().block() + thread_block::c_errno;
}

void report_assertion(Process& process, String condition, String file, int32_t line)
{
    process.c_library.streams.flush_all();
    std::fprintf(process.options.errors, "Assertion failed: %s, file %s, line %d\n", condition.c_str(), file.c_str(),
                 line);
}

void report_abort(Process& process)
{
    process.c_library.streams.flush_all();
    std::fputs("Abnormal program termination\n", process.options.errors);
}

constexpr Service services[] = {
    service<allocate>("malloc"),
    service<allocate_zeroed>("calloc"),
    service<reallocate>("realloc"),
    service<free_block>("free"),
    service<parse_real>("strtod"),
    service<parse_long>("strtol"),
    service<parse_unsigned_long>("strtoul"),
    service<to_real>("atof"),
    service<to_integer>("atoi"),
    service<to_integer>("atol"),
    service<absolute>("abs"),
    service<absolute>("labs"),
    service<divide>("div"),
    service<divide>("ldiv"),
    service<next_random>("rand"),
    service<seed_random>("srand"),
    service<multibyte_length>("mblen"),
    service<to_wide>("mbtowc"),
    service<to_multibyte>("wctomb"),
    service<convert_string<uint16_t, uint8_t>>("mbstowcs"),
    service<convert_string<uint8_t, uint16_t>>("wcstombs"),
    service<set_locale>("setlocale"),
    service<locale_conventions>("localeconv"),
    service<get_environment_variable>("getenv"),
    service<run_command>("system"),
    service<add_exit_routine>("atexit"),
    service<add_exit_routine>("__register_exit_routine"),
    service<next_exit_routine>("__next_exit_routine"),
    service<get_main_arguments>("__get_main_arguments"),
    service<get_argument_text>("__get_argument_text"),
    service<errno_address>("__errno"),
    service<swap_bytes>("__swap_bytes"),
    service<report_assertion>("__report_assertion"),
    service<report_abort>("__report_abort"),
};

} // namespace

const ServiceTable stdlib_services{Library::crt, services};

} // namespace qz::win32
