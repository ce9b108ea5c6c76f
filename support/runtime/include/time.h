/* Date and time. */
#ifndef __TIME_H
#define __TIME_H

#include <_defs.h>

typedef long time_t;
typedef long clock_t;

#define CLOCKS_PER_SEC 1000

struct tm {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
};

__BEGIN_C
clock_t __CALL clock(void);
time_t __CALL time(time_t *);
double __CALL difftime(time_t, time_t);
time_t __CALL mktime(struct tm *);
struct tm *__CALL gmtime(const time_t *);
struct tm *__CALL localtime(const time_t *);
char *__CALL asctime(const struct tm *);
char *__CALL ctime(const time_t *);
size_t __CALL strftime(char *, size_t, const char *, const struct tm *);
__END_C

#endif
