// Milliseconds of the system's monotonic clock, for deadlines that must not jump with the
// wall clock (time-outs of waits on children and peers).
//
// Any thread may call it; it cannot fail on Linux.
#pragma once

#include <ctime>

inline long long monotonicMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
