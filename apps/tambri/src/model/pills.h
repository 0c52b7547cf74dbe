// Filter pills: the tokens that narrow the Photos, Transfers and Import lists, the one rule by which
// a pill goes on or comes off a list with each page's contradictions, and the two text functions
// that turn pills and typed words into query arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/transfer_rows.h"

namespace tambri {

struct Pill {
    enum class Kind { text, tag, marked, notMarked, unrated, stars, state, importState, fileKind };

    Kind kind = Kind::text;
    std::string text;                            // text, tag, fileKind; importState's raw value
    int64_t stars = 0;                           // stars
    ActivityState state = ActivityState::rest;   // state

    static Pill word(std::string text) { return {Kind::text, std::move(text)}; }
    static Pill tagged(std::string tag) { return {Kind::tag, std::move(tag)}; }
    static Pill of(Kind kind) { return {kind, {}}; }
    static Pill starred(int64_t count) { return {Kind::stars, {}, count}; }
    static Pill inState(ActivityState state) { return {Kind::state, {}, 0, state}; }
    static Pill inImportState(std::string raw) { return {Kind::importState, std::move(raw)}; }
    static Pill ofFileKind(std::string kind) { return {Kind::fileKind, std::move(kind)}; }

    // Same kind and equal value; texts compare as canonically equivalent Unicode (in NFC).
    bool operator==(const Pill& other) const;
    size_t hash() const;
};

using Contradicts = std::function<bool(const Pill& listed, const Pill& added)>;

// The list with the pill taken off (when held; a typed word stays), or added at the end after the
// pills it contradicts are pushed out.
std::vector<Pill> toggled(const std::vector<Pill>& pills, const Pill& pill, const Contradicts& contradicts);

// Marked and not marked push each other out, and so do stars and unrated.
bool photosContradict(const Pill& listed, const Pill& added);
// One transfer state at a time.
bool transfersContradict(const Pill& listed, const Pill& added);
// One import state and one kind of file at a time.
bool importContradicts(const Pill& listed, const Pill& added);

// A to Z lowered, every other character left as it is.
std::string lowered(std::string text);
// One compact JSON array of the texts; "[]" when a text cannot be encoded (not UTF-8).
std::string jsonArray(const std::vector<std::string>& texts);

}  // namespace tambri
