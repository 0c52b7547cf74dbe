// How a bench prints a comparison beside its goal: "<what>  <value><unit> (goal at most <goal><unit>:
// met)", "BELOW THE GOAL" where it was missed, and "(no goal set)" for a goal of 0. A ratio (unit
// "x") shows two decimals and its goal one; other values one, their goal none. Header-only, and
// without Google Benchmark, for the benches that time on their own.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace qz::bench {

enum class Goal { AtLeast, AtMost, Under };

// The value with that many decimals.
inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string goalLine(std::string_view what, double value, std::string_view unit, double goal, Goal kind) {
    const bool ratio = unit == "x";
    std::string line = std::string(what) + "  " + fixed(value, ratio ? 2 : 1) + std::string(unit);
    if (goal <= 0) return line + " (no goal set)";
    const bool met = kind == Goal::AtLeast ? value >= goal : kind == Goal::AtMost ? value <= goal : value < goal;
    const char* relation = kind == Goal::AtLeast ? "at least" : kind == Goal::AtMost ? "at most" : "under";
    // A ratio's goal of hundredths (0.95) shows them.
    const int goalDecimals = !ratio ? 0 : std::fabs(goal * 10 - std::round(goal * 10)) < 1e-9 ? 1 : 2;
    return line + " (goal " + relation + " " + fixed(goal, goalDecimals) + std::string(unit) + ": " +
           (met ? "met" : "BELOW THE GOAL") + ")";
}

inline void printGoalLine(std::string_view what, double value, std::string_view unit, double goal, Goal kind) {
    std::printf("%s\n", goalLine(what, value, unit, goal, kind).c_str());
}

}  // namespace qz::bench
