// The date service of dos.h (function 2Ah): the host's local date.
#include "platform/dos.h"

#include <ctime>

void dos_get_date(int *year, int *month, int *day, int *weekday)
{
    time_t now = time(nullptr);
    struct tm tm;
    int y = 1980, m = 1, d = 1, w = 2; // 1 January 1980 was a Tuesday
    if (now != (time_t)-1 && localtime_r(&now, &tm)) {
        y = tm.tm_year + 1900;
        m = tm.tm_mon + 1;
        d = tm.tm_mday;
        w = tm.tm_wday;
    }
    if (y < 1980 || y > 2099) {
        // DOS cannot hold the date: its first day stands in.
        y = 1980, m = 1, d = 1, w = 2;
    }
    if (year)
        *year = y;
    if (month)
        *month = m;
    if (day)
        *day = d;
    if (weekday)
        *weekday = w;
}
