// Numbers as a person reads them in progress lines: sizes, rates and durations.
#pragma once

#include <string>

namespace zaf {

// "0 B", "812 B", "4.0 KiB", "312 MiB", "1.25 GiB" (three significant digits from KiB on).
std::string formatBytes(long long bytes);
// "760.1 MiB": sizes said side by side in one unit.
std::string formatMiB(long long bytes);
// formatBytes of bytes per second + "/s".
std::string formatRate(double bytesPerSecond);
// "0:07", "12:05", "1:02:03".
std::string formatDuration(double seconds);
// Seconds since an arbitrary start, monotonic.
double monotonicSeconds();

}  // namespace zaf
