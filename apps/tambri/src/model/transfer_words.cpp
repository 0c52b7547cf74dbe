/*
 * Turns a batch's counters into the line and the bar figures of its block. batchFacts joins up to
 * three parts, the rate, the flight and the time left; the last is an estimate from secondsLeft,
 * worded by timeLeft. batchShare and batchTotal are the bar's value and maximum, counted in files
 * and not in bytes.
 */
#include "model/transfer_words.h"

#include <algorithm>

#include "model/formats.h"

namespace tambri {

namespace {

constexpr const char* kJoin = " \u00b7 ";

// The time to move what is left at the rate; none when nothing is left or the queue has no size.
std::optional<int64_t> secondsLeft(const Batch& batch, double rate) {
    // The average size of the files done; before the first is done, the whole flight stands in for
    // one file. With 10 files done in 50 MB, 4 queued and 6 MB of the flight to go, 4 x 5 + 6 = 26
    // MB remain, or 13 seconds at 2 MB/s.
    const double perFile = batch.done < 1 ? static_cast<double>(batch.flightTotal)
                                          : static_cast<double>(batch.doneBytes) / static_cast<double>(batch.done);
    const double remaining = perFile * static_cast<double>(batch.queued) +
                             static_cast<double>(std::max<int64_t>(0, batch.flightTotal - batch.flightDone));
    if (remaining <= 0 || (batch.queued != 0 && perFile <= 0))
        return std::nullopt;
    // Needs a rate above zero; batchFacts calls this only when it has one.
    return static_cast<int64_t>(remaining / rate);
}

std::string timeLeft(int64_t seconds) {
    if (seconds < 60)
        return "under a minute left";
    // Rounded to the nearest minute up to an hour and a half, then to the nearest hour: 5399
    // seconds read "about 90 min left", 5400 read "about 2 h left".
    if (seconds < 5400)
        return "about " + std::to_string((seconds + 30) / 60) + " min left";
    return "about " + std::to_string((seconds + 1800) / 3600) + " h left";
}

}  // namespace

std::string transferStays(int64_t days) {
    if (days < 1)
        return "It stays until the history is cleared.";
    return "It stays for " + std::to_string(days) + (days == 1 ? " day" : " days") +
           " afterwards; Settings changes that.";
}

std::string batchFacts(const Batch& batch) {
    std::string facts;
    const auto add = [&](const std::string& part) { facts += (facts.empty() ? "" : kJoin) + part; };
    const bool moving = batch.rate && *batch.rate > 0;
    if (moving)
        add(Formats::bytes(static_cast<int64_t>(*batch.rate)) + "/s");
    if (batch.flightTotal > 0)
        add((batch.flightDone < 1 ? std::string("0 KB") : Formats::bytes(batch.flightDone)) + " of " +
            Formats::bytes(batch.flightTotal));
    if (moving)
        if (const std::optional<int64_t> seconds = secondsLeft(batch, *batch.rate))
            add(timeLeft(*seconds));
    return facts;
}

double batchTotal(const Batch& batch) {
    const int64_t total = batch.done + batch.left;
    return total < 2 ? 1 : static_cast<double>(total);
}

double batchShare(const Batch& batch) {
    // The flight adds at most one file, however many are in it: 3 files done and 4 MB of 10 MB
    // moved give 3.4.
    const double flight = batch.flightTotal < 1 ? 0
        : std::min(1.0, static_cast<double>(batch.flightDone) / static_cast<double>(batch.flightTotal));
    return static_cast<double>(batch.done) + flight;
}

}  // namespace tambri
