// <time.h>. The guest's `time_t` has 32 bits, its `clock` counts milliseconds, and its `struct tm` is the nine
// standard members.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace qz::win32 {
namespace {

constexpr int std::tm::*calendar_fields[] = {&std::tm::tm_sec,  &std::tm::tm_min,  &std::tm::tm_hour,
                                             &std::tm::tm_mday, &std::tm::tm_mon,  &std::tm::tm_year,
                                             &std::tm::tm_wday, &std::tm::tm_yday, &std::tm::tm_isdst};

std::tm load_calendar(Process& process, Address address)
{
    std::tm calendar{};
    Arguments fields(process.memory, address);
    for (auto field : calendar_fields)
        calendar.*field = fields.take<int32_t>();
    return calendar;
}

Address store_calendar(Process& process, Address address, const std::tm& calendar)
{
    for (size_t i = 0; i < std::size(calendar_fields); ++i)
        process.memory.store<int32_t>(address + 4 * i, calendar.*calendar_fields[i]);
    return address;
}

int32_t processor_time(Process& process)
{
    return (std::clock() - process.c_library.start_time) / (CLOCKS_PER_SEC / 1000);
}

// Read from the clock that the system time and the file times come from: the host's time() reads a coarser clock
// that can still show the second before, so that a program saw time() fall behind GetSystemTimeAsFileTime.
int32_t current_time(Process& process, Address result)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const int32_t now = static_cast<int32_t>(seconds.count());
    if (result)
        process.memory.store(result, now);
    return now;
}

double time_between(Process&, int32_t later, int32_t earlier)
{
    return static_cast<double>(later) - earlier;
}

int32_t from_calendar(Process& process, Address address)
{
    std::tm calendar = load_calendar(process, address);
    const std::time_t time = std::mktime(&calendar);
    store_calendar(process, address, calendar);
    return std::in_range<int32_t>(time) ? time : -1;
}

template <std::tm* (*split)(const std::time_t*, std::tm*)>
Address to_calendar(Process& process, Address time_address)
{
    const std::time_t time = process.memory.load<int32_t>(time_address);
    std::tm calendar{};
    split(&time, &calendar);
    return store_calendar(process, static_result(process), calendar);
}

uint32_t format_calendar(Process& process, Address buffer, uint32_t size, std::string_view format, Address address)
{
    constexpr uint32_t longest_result = 0x10000;
    const std::tm calendar = load_calendar(process, address);
    std::string text(std::min(size, longest_result), '\0');
    text.resize(std::strftime(text.data(), text.size(), std::string(format).c_str(), &calendar));
    if (size != 0)
        process.memory.store_string(buffer, text);
    return text.size();
}

uint32_t format_time(Process& process, Address buffer, uint32_t size, String format, Address calendar)
{
    return format_calendar(process, buffer, size, format, calendar);
}

// The text goes behind the place of a calendar, which may be this very argument.
Address calendar_text(Process& process, Address calendar)
{
    constexpr uint32_t half = static_result_size / 2;
    const Address text = static_result(process) + half;
    format_calendar(process, text, half, "%a %b %e %H:%M:%S %Y\n", calendar);
    return text;
}

Address time_text(Process& process, Address time)
{
    return calendar_text(process, to_calendar<localtime_r>(process, time));
}

constexpr Service services[] = {
    service<processor_time>("clock"),
    service<current_time>("time"),
    service<time_between>("difftime"),
    service<from_calendar>("mktime"),
    service<to_calendar<gmtime_r>>("gmtime"),
    service<to_calendar<localtime_r>>("localtime"),
    service<format_time>("strftime"),
    service<calendar_text>("asctime"),
    service<time_text>("ctime"),
};

} // namespace

const ServiceTable time_services{Library::crt, services};

} // namespace qz::win32
