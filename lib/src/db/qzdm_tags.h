// Tags on photos and capture sessions. A tag is one per case-folded key on its target, and the
// library keeps one spelling per key. Tags are never removed: removing stamps deleted_at, and a
// tag is live while created_at > deleted_at. Both times only move forward, so tags merge with the
// server by the later of the two.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// tags.target; the same values as the request enumeration TagOn.
enum class TagTarget : uint8_t {
    Photo = 0,
    Session = 2,
};

struct TagT {
    TagTarget target = TagTarget::Photo;
    String target_uuid;
    String tag;  // the spelling
    int64_t created_at = 0;
    int64_t deleted_at = 0;  // 0 = never removed
};

// The text of a new tag: trimmed of spaces and ASCII control white space at both ends; empty
// when what is left is empty, not UTF-8, holds a control character or is over 64 characters.
std::optional<String> dmTagText(std::string_view text);

// Adds the tag with the library's existing spelling of its key. A removed tag comes back only
// when the time is later than its removal.
bool dmAddTag(TagTarget target, const String& targetUuid, const String& tag, int64_t time);
// The same, but a tag that is not live always comes back, just after its removal when the clock
// is behind it.
bool dmAddTagNow(TagTarget target, const String& targetUuid, const String& tag, int64_t time);
// Removes a live tag of the same key, just after its creation when the clock is behind it.
bool dmRemoveTag(TagTarget target, const String& targetUuid, const String& tag, int64_t time);
// Merges a tag from the server: each time becomes the later one; an existing row keeps its synced_at.
bool dmApplyServerTag(const TagT& tag);
// Copies the live tags of one target onto another; keys the destination has, live or removed,
// stay as they are.
bool dmCopyTags(TagTarget fromTarget, const String& fromUuid, TagTarget toTarget, const String& toUuid,
                int64_t time);
// The live spellings of the target, by key.
std::vector<String> dmGetTags(TagTarget target, const String& targetUuid);
std::optional<TagT> dmGetTagByRowid(int64_t rowid);
std::vector<int64_t> dmGetUnsyncedTagRowids();
bool dmTagNeedsSync(int64_t rowid);
std::vector<TagT> dmGetUnsyncedTags();
// True only when the tag exists.
bool dmMarkTagSynced(TagTarget target, const String& targetUuid, const String& tag, int64_t time);
bool dmClearTagSyncState();

}  // namespace qz
