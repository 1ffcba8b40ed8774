/*
 * Turns the collected times into a Markdown table on standard output. printTable() reduces each
 * figure's two lists to medians, scales them to a readable unit and holds their ratio against the
 * goal. The limits follow as further rows of the same table, judged by their largest value instead
 * of a median.
 */
#include "Figures.h"

#include <algorithm>
#include <cstdio>

namespace zafbench {

// Takes a copy, so sorting leaves the caller's round order alone. {4, 1, 3} gives 3, {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5, and an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

std::string duration(double seconds) {
    char text[32];
    if (seconds < 1e-3)
        snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else if (seconds < 1)
        snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    else
        snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

}  // namespace

void printTable(const std::vector<Figure>& figures, const std::vector<Limit>& limits) {
    printf("\nmedians on loopback, project and reference in one run\n\n");
    printf("| measure | rounds | project | reference in the same run | ratio | goal | met |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (const Figure& f : figures) {
        double project = median(f.projectSeconds);
        double reference = median(f.referenceSeconds);
        // A reference median of 0, as an empty list gives, must not become a divisor.
        double ratio = reference > 0 ? project / reference : 0;
        printf("| %s | %zu | %s | %s, %s | %.2f | <= %.1f | %s |\n", f.measure.c_str(),
               f.projectSeconds.size(), duration(project).c_str(), f.reference.c_str(),
               duration(reference).c_str(), ratio, f.goal, ratio <= f.goal ? "yes" : "no");
    }
    for (const Limit& l : limits) {
        double value = l.values.empty() ? 0 : *std::max_element(l.values.begin(), l.values.end());
        printf("| %s (worst round) | %zu | %.1f %s | the limit | - | <= %.0f %s | %s |\n", l.measure.c_str(),
               l.values.size(), value, l.unit.c_str(), l.limit, l.unit.c_str(),
               value <= l.limit ? "yes" : "no");
    }
    fflush(stdout);
}

}  // namespace zafbench
