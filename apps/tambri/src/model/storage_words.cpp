/*
 * Puts a camera's storage values into plain words and sorts its choices into a fixed order. Both
 * functions read one table, and the order of its rows is also the order in which the known choices
 * are offered.
 */
#include "model/storage_words.h"

#include <algorithm>
#include <array>

namespace tambri {

namespace {

struct Words {
    const char* id;
    const char* name;
    const char* consequence;
};

constexpr std::array<Words, 3> kWords = {{
    {"both", "This computer and the card", "Both keep every photo."},
    {"host", "This computer only", "Nothing is written to the card."},
    {"card", "The card only", "Tambri will not receive them."},
}};

}  // namespace

StorageWorded storageWorded(const std::string& value, const std::string& label) {
    for (const Words& row : kWords)
        if (value == row.id)
            return {row.name, row.consequence};
    return {label, ""};
}

std::vector<CameraSetting::Choice> storageChoices(const CameraSetting& storage) {
    std::vector<CameraSetting::Choice> taken;
    for (const Words& row : kWords) {
        const auto found = std::find_if(storage.values.begin(), storage.values.end(),
                                        [&](const CameraSetting::Choice& choice) { return choice.id == row.id; });
        if (found != storage.values.end())
            taken.push_back(*found);
    }
    // A camera that lists "card", "x", "both" gives "both", "card", "x". The loop below compares
    // whole choices, and only with the known ones already taken, so an unknown value listed twice
    // stays twice.
    std::vector<CameraSetting::Choice> choices = taken;
    for (const CameraSetting::Choice& choice : storage.values)
        if (std::find(taken.begin(), taken.end(), choice) == taken.end())
            choices.push_back(choice);
    return choices;
}

}  // namespace tambri
