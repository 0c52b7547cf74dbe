// How the pages write ages and counts. Times are microseconds since the Unix epoch; 0 is none.
#pragma once

#include <cstdint>
#include <string>

namespace tambri::Formats {

// "just now", "12s ago", "5m ago", "47h ago", "2d ago"; "" for a time of 0 or below.
std::string ago(int64_t micros, int64_t nowMicros);
// The number in the locale's digits, grouped with ",", whatever the locale's own separator; never
// empty (the plain digits when the locale writes nothing).
std::string grouped(int64_t number);
// "14:05:09" and "2026-06-12 14:05:09" in local time; "" for a time of 0 or below.
std::string clock(int64_t micros);
std::string exact(int64_t micros);
// A byte count as a file size, 1 KB being 1,000 bytes: "0 bytes", "1 byte", "999 bytes", then
// whole KB, MB with one decimal, GB and TB with two, trailing zeros dropped ("1.5 MB", "4.2 GB").
std::string bytes(int64_t count);
// Whole minutes and seconds: "0:59", "62:05"; below 0 reads as 0.
std::string duration(double seconds);

}  // namespace tambri::Formats
