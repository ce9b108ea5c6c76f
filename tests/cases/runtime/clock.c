/* The Win32 clock and calendar as a program keeps dates: it counts in file times, adds days to them and shows them in
   UTC and in local time. The zone here is five hours behind UTC, four in daylight saving from the first Sunday of
   April to the last Sunday of October. */
/* environment: TZ=XST5XDT,M4.1.0,M10.5.0 */
#include <assert.h>
#include <time.h>
#include <windows.h>

#define TICKS_PER_SECOND 10000000i64
#define TICKS_PER_HOUR (3600 * TICKS_PER_SECOND)

static SYSTEMTIME date(int year, int month, int day, int hour, int minute, int second, int milliseconds)
{
    SYSTEMTIME time;
    time.wYear = (WORD)year;
    time.wMonth = (WORD)month;
    time.wDayOfWeek = 9; /* not looked at */
    time.wDay = (WORD)day;
    time.wHour = (WORD)hour;
    time.wMinute = (WORD)minute;
    time.wSecond = (WORD)second;
    time.wMilliseconds = (WORD)milliseconds;
    return time;
}

static int same_time(const SYSTEMTIME *a, const SYSTEMTIME *b)
{
    return a->wYear == b->wYear && a->wMonth == b->wMonth && a->wDay == b->wDay && a->wHour == b->wHour &&
           a->wMinute == b->wMinute && a->wSecond == b->wSecond && a->wMilliseconds == b->wMilliseconds;
}

static ULONGLONG ticks_of(SYSTEMTIME time)
{
    FILETIME file_time;
    ULARGE_INTEGER ticks;
    assert(SystemTimeToFileTime(&time, &file_time));
    ticks.LowPart = file_time.dwLowDateTime;
    ticks.HighPart = file_time.dwHighDateTime;
    return ticks.QuadPart;
}

static SYSTEMTIME time_of(ULONGLONG ticks)
{
    FILETIME file_time;
    SYSTEMTIME time;
    ULARGE_INTEGER value;
    value.QuadPart = ticks;
    file_time.dwLowDateTime = value.u.LowPart;
    file_time.dwHighDateTime = value.u.HighPart;
    assert(FileTimeToSystemTime(&file_time, &time));
    return time;
}

static void counting_days(void)
{
    SYSTEMTIME leap_day, expected = date(2000, 2, 29, 13, 0, 0, 0);
    ULONGLONG ticks = ticks_of(date(2000, 1, 1, 0, 0, 0, 0));
    ULARGE_INTEGER parts;
    assert(ticks == 0x01BF53EB256D4000i64);
    parts.QuadPart = ticks;
    assert(sizeof parts == 8 && parts.LowPart == 0x256D4000 && parts.u.HighPart == 0x01BF53EB);

    leap_day = time_of(ticks + (59 * 24 + 13) * TICKS_PER_HOUR);
    assert(same_time(&leap_day, &expected) && leap_day.wDayOfWeek == 2);
}

static void round_trips(void)
{
    static const struct {
        SYSTEMTIME time;
        LONGLONG ticks;
        int day_of_week;
    } cases[] = {
        {{1601, 1, 9, 1, 0, 0, 0, 0}, 0, 1},
        {{1970, 1, 9, 1, 0, 0, 0, 0}, 116444736000000000i64, 4},
        {{1900, 3, 9, 1, 12, 30, 15, 250}, 94406274152500000i64, 4},
        {{2000, 4, 9, 2, 7, 0, 0, 0}, 125991324000000000i64, 0},
        {{2038, 1, 9, 19, 3, 14, 8, 0}, 137919572480000000i64, 2},
        {{2100, 12, 9, 31, 23, 59, 59, 999}, 157784543999990000i64, 5},
        {{30827, 12, 9, 31, 23, 59, 59, 999}, 9223149887999990000i64, 5},
    };
    int i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SYSTEMTIME back;
        assert(ticks_of(cases[i].time) == (ULONGLONG)cases[i].ticks);
        back = time_of(cases[i].ticks + 9999); /* a part of a millisecond is cut off */
        assert(same_time(&back, &cases[i].time) && back.wDayOfWeek == cases[i].day_of_week);
    }
}

static void refused_times(void)
{
    static const SYSTEMTIME invalid[] = {
        {2000, 13, 0, 1, 0, 0, 0, 0}, {2000, 0, 0, 1, 0, 0, 0, 0},  {2000, 2, 0, 30, 0, 0, 0, 0},
        {1900, 2, 0, 29, 0, 0, 0, 0}, {2001, 4, 0, 31, 0, 0, 0, 0}, {2000, 1, 0, 0, 0, 0, 0, 0},
        {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 60, 0, 0}, {2000, 1, 0, 1, 0, 0, 60, 0},
        {2000, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 12, 0, 31, 0, 0, 0, 0},
    };
    FILETIME file_time = {0x12345678, 0x9ABCDEF};
    SYSTEMTIME time;
    int i;
    for (i = 0; i < sizeof invalid / sizeof invalid[0]; i++) {
        SetLastError(0);
        assert(!SystemTimeToFileTime(&invalid[i], &file_time) && GetLastError() == ERROR_INVALID_PARAMETER);
        assert(file_time.dwLowDateTime == 0x12345678 && file_time.dwHighDateTime == 0x9ABCDEF);
    }
    file_time.dwHighDateTime = 0x80000000;
    assert(!FileTimeToSystemTime(&file_time, &time) && GetLastError() == ERROR_INVALID_PARAMETER);
    assert(!FileTimeToLocalFileTime(&file_time, &file_time));
}

/* The clock agrees with time(), and its date with that of gmtime() at either end of the call. */
static void todays_date(void)
{
    time_t before = time(NULL), after;
    SYSTEMTIME today;
    FILETIME now;
    ULARGE_INTEGER ticks;
    struct tm first, last;
    GetSystemTime(&today);
    GetSystemTimeAsFileTime(&now);
    after = time(NULL);
    first = *gmtime(&before);
    last = *gmtime(&after);
    assert(today.wYear == first.tm_year + 1900 && today.wMonth == first.tm_mon + 1 && today.wDay == first.tm_mday ||
           today.wYear == last.tm_year + 1900 && today.wMonth == last.tm_mon + 1 && today.wDay == last.tm_mday);
    assert(today.wDayOfWeek == first.tm_wday || today.wDayOfWeek == last.tm_wday);

    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart = (ticks.QuadPart - 116444736000000000i64) / TICKS_PER_SECOND;
    assert((LONGLONG)ticks.QuadPart >= before && (LONGLONG)ticks.QuadPart <= after);
}

/* time() never shows an earlier second than the file time read before it: the two read one clock. Read in turn until
   time() has reached the next second, where two clocks would part. */
static void one_clock(void)
{
    time_t start = time(NULL), now;
    do {
        FILETIME file_time;
        ULARGE_INTEGER ticks;
        GetSystemTimeAsFileTime(&file_time);
        now = time(NULL);
        ticks.LowPart = file_time.dwLowDateTime;
        ticks.HighPart = file_time.dwHighDateTime;
        assert((LONGLONG)((ticks.QuadPart - 116444736000000000i64) / TICKS_PER_SECOND) <= now);
    } while (now == start);
}

/* Minutes that local time is ahead of UTC */
static LONGLONG local_shift(SYSTEMTIME universal, const TIME_ZONE_INFORMATION *zone)
{
    SYSTEMTIME local;
    assert(SystemTimeToTzSpecificLocalTime(zone, &universal, &local));
    return ((LONGLONG)ticks_of(local) - (LONGLONG)ticks_of(universal)) / (60 * TICKS_PER_SECOND);
}

/* A change of the clock on the week-th Sunday of the month, the fifth being the last */
static SYSTEMTIME sunday(int month, int week, int hour)
{
    SYSTEMTIME rule = date(0, month, week, hour, 0, 0, 0);
    rule.wDayOfWeek = 0;
    return rule;
}

static TIME_ZONE_INFORMATION zone(int bias, SYSTEMTIME daylight, SYSTEMTIME standard)
{
    TIME_ZONE_INFORMATION zone = {0};
    zone.Bias = bias;
    zone.DaylightBias = -60;
    zone.DaylightDate = daylight;
    zone.StandardDate = standard;
    return zone;
}

/* Daylight saving here begins at 2:00 local standard time, 7:00 UTC, and ends at 2:00 local daylight time, 6:00
   UTC: in 2000 on April 2 and October 29, in 2001 on October 28, its fourth and last Sunday. A record that gives the
   same rules gives the same times. */
static void local_times(void)
{
    static const struct {
        SYSTEMTIME universal;
        int shift;
    } cases[] = {
        {{2000, 1, 0, 15, 12, 0, 0, 0}, -300},   {{2000, 7, 0, 15, 12, 0, 0, 0}, -240},
        {{2000, 4, 0, 2, 6, 59, 59, 999}, -300}, {{2000, 4, 0, 2, 7, 0, 0, 0}, -240},
        {{2000, 10, 0, 29, 5, 59, 59, 999}, -240}, {{2000, 10, 0, 29, 6, 0, 0, 0}, -300},
        {{2001, 10, 0, 28, 5, 59, 59, 999}, -240}, {{2001, 10, 0, 28, 6, 0, 0, 0}, -300},
    };
    const TIME_ZONE_INFORMATION north = zone(300, sunday(4, 1, 2), sunday(10, 5, 2));
    const TIME_ZONE_INFORMATION south = zone(-600, sunday(10, 1, 2), sunday(4, 1, 3));
    const TIME_ZONE_INFORMATION steady = zone(-330, sunday(0, 0, 0), sunday(0, 0, 0));
    const TIME_ZONE_INFORMATION broken = zone(300, sunday(4, 1, 2), sunday(13, 5, 2));
    SYSTEMTIME local;
    int i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        assert(local_shift(cases[i].universal, NULL) == cases[i].shift);
        assert(local_shift(cases[i].universal, &north) == cases[i].shift);
    }
    assert(local_shift(cases[0].universal, &south) == 660 && local_shift(cases[1].universal, &south) == 600);
    assert(local_shift(cases[1].universal, &steady) == 330);
    SetLastError(0);
    assert(!SystemTimeToTzSpecificLocalTime(&broken, &cases[0].universal, &local) &&
           GetLastError() == ERROR_INVALID_PARAMETER);
}

/* The local clock is UTC shifted by the zone's offset now, as is any file time turned local. */
static void local_clock(void)
{
    time_t now = time(NULL);
    int shift = localtime(&now)->tm_isdst ? -4 : -5;
    SYSTEMTIME universal, local;
    FILETIME winter, summer;
    ULARGE_INTEGER ticks;
    LONGLONG apart;
    GetSystemTime(&universal);
    GetLocalTime(&local);
    apart = (LONGLONG)ticks_of(local) - (LONGLONG)ticks_of(universal) - shift * TICKS_PER_HOUR;
    assert(apart >= 0 && apart < 2 * TICKS_PER_SECOND);

    ticks.QuadPart = ticks_of(date(2000, 1, 15, 12, 0, 0, 0));
    winter.dwLowDateTime = ticks.LowPart;
    winter.dwHighDateTime = ticks.HighPart;
    assert(FileTimeToLocalFileTime(&winter, &winter));
    ticks.LowPart = winter.dwLowDateTime;
    ticks.HighPart = winter.dwHighDateTime;
    assert(ticks.QuadPart == ticks_of(date(2000, 1, 15, 12 + shift, 0, 0, 0)));

    ticks.QuadPart = ticks_of(date(2000, 7, 15, 12, 0, 0, 0));
    summer.dwLowDateTime = ticks.LowPart;
    summer.dwHighDateTime = ticks.HighPart;
    assert(FileTimeToLocalFileTime(&summer, &summer));
    ticks.LowPart = summer.dwLowDateTime;
    ticks.HighPart = summer.dwHighDateTime;
    assert(ticks.QuadPart == ticks_of(date(2000, 7, 15, 12 + shift, 0, 0, 0)));
}

int main(void)
{
    counting_days();
    round_trips();
    refused_times();
    todays_date();
    one_clock();
    local_times();
    local_clock();
    return 0;
}
