/*
 * Turns byte counts, rates and seconds into short text for progress lines, and reads the monotonic
 * clock. Rates go through formatBytes, so both share its scaling and digits.
 */
#include "Format.h"

#include <time.h>

#include <cmath>
#include <cstdio>

namespace zaf {

std::string formatBytes(long long bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // TiB is the last unit, so larger values stay in it. 1536 bytes become 1.5 and print as "1.50
    // KiB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (value >= 100)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else if (value >= 10)
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.2f %s", value, units[unit]);
    return text;
}

std::string formatMiB(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string formatRate(double bytesPerSecond) {
    // The negated >= also catches NaN: NaN, negative and infinite rates become 0 before the cast
    // to long long.
    if (!(bytesPerSecond >= 0) || !std::isfinite(bytesPerSecond)) bytesPerSecond = 0;
    return formatBytes(static_cast<long long>(bytesPerSecond)) + "/s";
}

std::string formatDuration(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
    // Rounding comes before the split into minutes, so 59.6 becomes 60 and shows "1:00", not
    // "0:60".
    long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace zaf
