// The host's half of KERNEL32's clock and calendar. A file time counts 100-nanosecond intervals since 1601-01-01 UTC
// and has 63 bits; a system time is a date and a time of day in fields. Local time is that of the host's zone, as the
// TZ of this process gives it, with the zone's rules for daylight saving.
#include "support/win32/process.h"
#include "support/win32/services.h"

#include <chrono>
#include <ctime>
#include <optional>

namespace qz::win32 {
namespace {

namespace chrono = std::chrono;

bool refuse(Process& process)
{
    constexpr uint32_t invalid_parameter = 87;
    process.memory.store(process.thread().block() + thread_block::last_error, invalid_parameter);
    return false;
}

using Ticks = chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
constexpr chrono::sys_days first_day = chrono::year{1601} / chrono::January / 1;
constexpr uint64_t end_of_time = uint64_t{1} << 63; // a file time with the top bit set stands for no time
constexpr chrono::sys_days last_day =
    first_day + chrono::floor<chrono::days>(Ticks{static_cast<int64_t>(end_of_time - 1)});

// SYSTEMTIME. The day of the week counts from Sunday as 0.
struct SystemTime {
    uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// TIME_ZONE_INFORMATION. The biases are minutes to add to local time for UTC. A rule's date is either one day (with
// its year) or, with the year 0, the nth given day of the week in its month (the fifth is the last), at a local time.
struct ZoneRecord {
    int32_t bias;
    uint16_t standard_name[32];
    SystemTime standard_date;
    int32_t standard_bias;
    uint16_t daylight_name[32];
    SystemTime daylight_date;
    int32_t daylight_bias;
};
static_assert(sizeof(ZoneRecord) == 172);

SystemTime system_time_of(uint64_t file_time)
{
    const Ticks since_first{static_cast<int64_t>(file_time)};
    const auto whole_days = chrono::floor<chrono::days>(since_first);
    const chrono::sys_days day = first_day + whole_days;
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss time{chrono::floor<chrono::milliseconds>(since_first - whole_days)};
    return {static_cast<uint16_t>(static_cast<int>(date.year())),
            static_cast<uint16_t>(static_cast<unsigned>(date.month())),
            static_cast<uint16_t>(chrono::weekday{day}.c_encoding()),
            static_cast<uint16_t>(static_cast<unsigned>(date.day())),
            static_cast<uint16_t>(time.hours().count()),
            static_cast<uint16_t>(time.minutes().count()),
            static_cast<uint16_t>(time.seconds().count()),
            static_cast<uint16_t>(time.subseconds().count())};
}

Ticks time_of_day(const SystemTime& time)
{
    return chrono::hours{time.hour} + chrono::minutes{time.minute} + chrono::seconds{time.second} +
           chrono::milliseconds{time.milliseconds};
}

bool is_time_of_day(const SystemTime& time)
{
    return time.hour < 24 && time.minute < 60 && time.second < 60 && time.milliseconds < 1000;
}

Ticks since_first_day(chrono::sys_days day, const SystemTime& time)
{
    return day - first_day + time_of_day(time);
}

// The day of the week is not looked at. A date that the calendar does not have, such as February 30, has no file time.
std::optional<uint64_t> file_time_of(const SystemTime& time)
{
    const chrono::year_month_day date{chrono::year{time.year}, chrono::month{time.month}, chrono::day{time.day}};
    if (time.year < 1601 || !date.ok() || !is_time_of_day(time))
        return std::nullopt;
    // The days are counted before they become ticks, which a year past the last one would overflow.
    if (chrono::sys_days{date} > last_day)
        return std::nullopt;
    const Ticks file_time = since_first_day(date, time);
    if (static_cast<uint64_t>(file_time.count()) >= end_of_time)
        return std::nullopt;
    return file_time.count();
}

constexpr Ticks first_day_to_1970 = chrono::sys_days{chrono::year{1970} / 1 / 1} - first_day;

uint64_t file_time_now()
{
    return (chrono::floor<Ticks>(chrono::system_clock::now().time_since_epoch()) + first_day_to_1970).count();
}

// The host zone's offset from UTC at that moment, daylight saving included.
Ticks host_offset_at(uint64_t file_time)
{
    const std::time_t moment =
        chrono::floor<chrono::seconds>(Ticks{static_cast<int64_t>(file_time)} - first_day_to_1970).count();
    std::tm fields{};
    return localtime_r(&moment, &fields) ? Ticks{chrono::seconds{fields.tm_gmtoff}} : Ticks{};
}

// A file time moved by an offset of a few hours, unless that leaves the range of file times.
std::optional<uint64_t> shifted(uint64_t file_time, Ticks offset)
{
    const uint64_t distance = offset.count() < 0 ? -static_cast<uint64_t>(offset.count()) : offset.count();
    if (file_time >= end_of_time || (offset.count() < 0 ? file_time < distance : end_of_time - file_time <= distance))
        return std::nullopt;
    return offset.count() < 0 ? file_time - distance : file_time + distance;
}

// When a zone rule's change happens in that year, in the local time that it is given in.
std::optional<Ticks> change_in_year(const SystemTime& rule, int year)
{
    if (rule.month < 1 || rule.month > 12 || !is_time_of_day(rule))
        return std::nullopt;
    if (rule.year != 0) {
        const auto time = file_time_of(rule);
        return time ? std::optional(Ticks{static_cast<int64_t>(*time)}) : std::nullopt;
    }
    constexpr unsigned last_week = 5;
    if (rule.day_of_week > 6 || rule.day < 1 || rule.day > last_week)
        return std::nullopt;
    const auto month = chrono::year{year} / chrono::month{rule.month};
    const chrono::weekday weekday{rule.day_of_week};
    const chrono::sys_days day = rule.day == last_week ? chrono::sys_days{month / weekday[chrono::last]}
                                                       : chrono::sys_days{month / weekday[rule.day]};
    return since_first_day(day, rule);
}

// A zone's offset from UTC at that moment by its record. Daylight saving begins at a local standard time and ends at
// a local daylight time; where it ends before it begins in the year, it spans the new year, as south of the equator.
std::optional<Ticks> zone_offset_at(const ZoneRecord& zone, uint64_t file_time, int year)
{
    const int64_t bias = zone.bias; // the sums of any two biases fit
    const auto standard = -chrono::minutes{bias + zone.standard_bias};
    const auto daylight = -chrono::minutes{bias + zone.daylight_bias};
    if (zone.standard_date.month == 0 || zone.daylight_date.month == 0)
        return -chrono::minutes{bias};
    const auto begins = change_in_year(zone.daylight_date, year), ends = change_in_year(zone.standard_date, year);
    if (!begins || !ends)
        return std::nullopt;
    const Ticks moment{static_cast<int64_t>(file_time)};
    const Ticks begins_at = *begins - standard, ends_at = *ends - daylight;
    const bool in_daylight =
        begins_at < ends_at ? begins_at <= moment && moment < ends_at : !(ends_at <= moment && moment < begins_at);
    return in_daylight ? daylight : standard;
}

void get_system_time_as_file_time(Process& process, Address result)
{
    process.memory.store(result, file_time_now());
}

void get_system_time(Process& process, Address result)
{
    process.memory.store(result, system_time_of(file_time_now()));
}

void get_local_time(Process& process, Address result)
{
    const uint64_t now = file_time_now();
    process.memory.store(result, system_time_of(shifted(now, host_offset_at(now)).value_or(now)));
}

bool system_time_to_file_time(Process& process, Address time, Address result)
{
    const auto file_time = file_time_of(process.memory.load<SystemTime>(time));
    if (!file_time)
        return refuse(process);
    process.memory.store(result, *file_time);
    return true;
}

bool file_time_to_system_time(Process& process, Address file_time, Address result)
{
    const auto value = process.memory.load<uint64_t>(file_time);
    if (value >= end_of_time)
        return refuse(process);
    process.memory.store(result, system_time_of(value));
    return true;
}

// As on Windows, the shift is the zone's offset now, whether or not daylight saving held at the time given.
bool file_time_to_local_file_time(Process& process, Address file_time, Address result)
{
    const auto local = shifted(process.memory.load<uint64_t>(file_time), host_offset_at(file_time_now()));
    if (!local)
        return refuse(process);
    process.memory.store(result, *local);
    return true;
}

// Without a zone record, the host's zone with its rules for the date given.
bool system_time_to_zone_time(Process& process, Address zone, Address universal, Address result)
{
    const SystemTime time = process.memory.load<SystemTime>(universal);
    const auto file_time = file_time_of(time);
    if (!file_time)
        return refuse(process);
    const auto offset = zone ? zone_offset_at(process.memory.load<ZoneRecord>(zone), *file_time, time.year)
                             : host_offset_at(*file_time);
    const auto local = offset ? shifted(*file_time, *offset) : std::nullopt;
    if (!local)
        return refuse(process);
    process.memory.store(result, system_time_of(*local));
    return true;
}

constexpr Service services[] = {
    service<get_system_time_as_file_time>("GetSystemTimeAsFileTime"),
    service<get_system_time>("GetSystemTime"),
    service<get_local_time>("GetLocalTime"),
    service<system_time_to_file_time>("SystemTimeToFileTime"),
    service<file_time_to_system_time>("FileTimeToSystemTime"),
    service<file_time_to_local_file_time>("FileTimeToLocalFileTime"),
    service<system_time_to_zone_time>("SystemTimeToTzSpecificLocalTime"),
};

} // namespace

const ServiceTable clock_services{Library::kernel32, services};

} // namespace qz::win32
