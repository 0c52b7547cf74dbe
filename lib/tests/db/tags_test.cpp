// Tags: one tag per case-folded key with one spelling across the library, removal and revival by
// times that only move forward, server merges by the later time, and the rules for new tag texts.
#include <gtest/gtest.h>

#include "db/qzdm_tags.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

// Exercises tags on photos and sessions through the data model and reads the three stored times
// back with SQL. A tag row is never dropped on removal here: whether it is live follows from
// comparing its creation time with its deletion time, and a synced time of 0 marks it as still to
// be sent. The tests pass their own clock values, so adds, removals and server merges can arrive
// in the wrong order on purpose. Where change events matter, delivered() is called first to drop
// those of the setup.
constexpr TagTarget kPhoto = TagTarget::Photo;
constexpr TagTarget kSession = TagTarget::Session;

class Tags : public test::DmTest {
protected:
    // created_at/deleted_at/synced_at of the photo's tag with the key of the text.
    static std::string times(const char* photo, const char* tag) {
        // Target 0 is the stored form of a photo target. casefold is not built into SQLite, so the
        // query needs a connection on which it has been registered, and it finds the row whatever
        // spelling the caller passes.
        return queryText(std::string("SELECT created_at || '/' || deleted_at || '/' || synced_at FROM tags "
                                     "WHERE target = 0 AND target_uuid = '") +
                         photo + "' AND tag_key = casefold('" + tag + "')");
    }
    static std::vector<String> tagsOf(const char* photo) { return dmGetTags(kPhoto, String(photo)); }
};

TEST_F(Tags, NewTagTextIsTrimmedAndChecked) {
    // Each letter takes two bytes, so this text is 128 bytes long but 64 characters. Its
    // acceptance below shows that the limit counts characters and not bytes.
    const std::string twoByteLetters64 = [] {
        std::string text;
        for (int i = 0; i < 64; ++i)
            text += "é";
        return text;
    }();
    const struct {
        std::string text;
        std::optional<std::string> cleaned;
    } cases[] = {
        {"  beach \t", "beach"},
        {"beach\xC2\xA0", "beach\xC2\xA0"},  // a no-break space is neither trimmed nor a control
        {"Golden Hour", "Golden Hour"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"be\tach", std::nullopt},
        {"be\x7F" "ach", std::nullopt},
        {"be\xC2\x85" "ach", std::nullopt},  // U+0085
        {"be\xFF" "ach", std::nullopt},      // not UTF-8
        {twoByteLetters64, twoByteLetters64},
        {twoByteLetters64 + "e", std::nullopt},  // 65 characters
        {std::string(64, 'a'), std::string(64, 'a')},
    };
    for (const auto& [text, cleaned] : cases) {
        const std::optional<String> result = dmTagText(text);
        EXPECT_EQ(result ? std::optional<std::string>(result->str()) : std::nullopt, cleaned) << text;
    }
}

// The sharp s folds to ss, so all three spellings share the key strasse. The tests rely on this
// for adding, removing and marking alike.
TEST_F(Tags, CaseFoldedSpellingsAreOneTag) {
    EXPECT_TRUE(dmAddTagNow(kPhoto, String("p1"), String("Straße"), 100));
    EXPECT_EQ(delivered(), Events{"RowInserted Tags 1"});
    EXPECT_TRUE(dmAddTagNow(kPhoto, String("p1"), String("STRASSE"), 200));  // live already: nothing
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(tagsOf("p1"), std::vector<String>{String("Straße")});
    // The text passed in is not what gets stored: p2 takes over the spelling that p1 already uses,
    // so one key does not appear in two spellings.
    EXPECT_TRUE(dmAddTag(kPhoto, String("p2"), String("strasse"), 300));  // the library's spelling
    EXPECT_EQ(tagsOf("p2"), std::vector<String>{String("Straße")});
    EXPECT_TRUE(dmRemoveTag(kPhoto, String("p1"), String("STRASSE"), 400));
    EXPECT_TRUE(tagsOf("p1").empty());
    EXPECT_TRUE(dmMarkTagSynced(kPhoto, String("p2"), String("STRASSE"), 9));
    EXPECT_EQ(times("p2", "strasse"), "300/0/9");
}

TEST_F(Tags, RemovingNeedsTheKeyNotTheSpacesAndAlwaysWins) {
    ASSERT_TRUE(dmAddTag(kPhoto, String("p1"), String("Beach"), 100));
    EXPECT_TRUE(dmRemoveTag(kPhoto, String("p1"), String(" beach "), 200));  // not trimmed: no match
    EXPECT_EQ(tagsOf("p1").size(), 1u);
    // A removal must end up later than the creation to take effect. With time 0 against a creation
    // at 100 it is stored as 101, one past the creation.
    EXPECT_TRUE(dmRemoveTag(kPhoto, String("p1"), String("beach"), 0));  // a clock behind the creation
    EXPECT_EQ(times("p1", "beach"), "100/101/0");
    // Drops the events of the add and the removal above, so that the last check sees only the two
    // calls that change nothing.
    delivered();
    EXPECT_TRUE(dmRemoveTag(kPhoto, String("p1"), String("beach"), 500));  // already removed
    EXPECT_TRUE(dmRemoveTag(kPhoto, String("p9"), String("beach"), 500));  // no such tag
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Tags, ARemovedTagComesBackOnlyByALaterAddOrAnAddNow) {
    ASSERT_TRUE(dmAddTag(kPhoto, String("p1"), String("beach"), 100));
    ASSERT_TRUE(dmRemoveTag(kPhoto, String("p1"), String("beach"), 300));
    ASSERT_TRUE(dmMarkTagSynced(kPhoto, String("p1"), String("beach"), 7));
    EXPECT_TRUE(dmAddTag(kPhoto, String("p1"), String("beach"), 250));  // older than the removal
    EXPECT_EQ(times("p1", "beach"), "100/300/7");
    // An add made now may not lose to a removal with a later clock: 250 is behind 300, so the
    // creation becomes 301. The synced time falls from 7 to 0 because the revival has to be sent.
    EXPECT_TRUE(dmAddTagNow(kPhoto, String("p1"), String("BEACH"), 250));  // wins, just after it
    EXPECT_EQ(times("p1", "beach"), "301/300/0");
    EXPECT_EQ(tagsOf("p1"), std::vector<String>{String("beach")});  // the spelling stays

    ASSERT_TRUE(dmRemoveTag(kPhoto, String("p1"), String("beach"), 400));
    EXPECT_TRUE(dmAddTag(kPhoto, String("p1"), String("beach"), 500));
    EXPECT_EQ(times("p1", "beach"), "500/400/0");
    // A live tag's creation moves forward only if the tag has a removal behind it. Here the
    // deletion time 400 makes 600 count, while p2 below, with deletion time 0, keeps its 10.
    EXPECT_TRUE(dmAddTag(kPhoto, String("p1"), String("beach"), 600));  // revived before: moves forward
    EXPECT_EQ(times("p1", "beach"), "600/400/0");
    ASSERT_TRUE(dmAddTag(kPhoto, String("p2"), String("sun"), 10));
    EXPECT_TRUE(dmAddTag(kPhoto, String("p2"), String("sun"), 20));  // never removed: unchanged
    EXPECT_EQ(times("p2", "sun"), "10/0/0");
}

TEST_F(Tags, ServerMergeTakesTheLaterTimesAndKeepsALocalChangeUnsent) {
    ASSERT_TRUE(dmAddTag(kPhoto, String("p1"), String("beach"), 12));
    // Each time is merged on its own: the later of 12 and 5 is 12, the later of 0 and 9 is 9. As
    // 12 is after 9 the tag stays live, and as 12 is unknown to the server the synced time stays
    // 0.
    EXPECT_TRUE(dmApplyServerTag(TagT{kPhoto, String("p1"), String("Beach"), 5, 9}));
    EXPECT_EQ(times("p1", "beach"), "12/9/0");  // live, and still to be sent
    EXPECT_EQ(tagsOf("p1"), std::vector<String>{String("Beach")});  // the server's spelling

    // The synced time is the later of the two server times but at least 1, since 0 would queue a
    // tag that the server already has.
    EXPECT_TRUE(dmApplyServerTag(TagT{kPhoto, String("p2"), String("new"), 0, 0}));
    EXPECT_EQ(times("p2", "new"), "0/0/1");  // accepted although both times are 0
    EXPECT_TRUE(dmApplyServerTag(TagT{kPhoto, String("p3"), String("gone"), 5, 8}));
    EXPECT_EQ(times("p3", "gone"), "5/8/8");
    EXPECT_TRUE(tagsOf("p3").empty());
    EXPECT_TRUE(dmApplyServerTag(TagT{kPhoto, String("p3"), String("gone"), 3, 4}));  // older: nothing moves back
    EXPECT_EQ(times("p3", "gone"), "5/8/8");
}

TEST_F(Tags, CopyingASessionsTagsNeverRevivesARemovedOne) {
    ASSERT_TRUE(dmAddTag(kSession, String("s1"), String("Wedding"), 10));
    ASSERT_TRUE(dmAddTag(kSession, String("s1"), String("Outdoor"), 10));
    ASSERT_TRUE(dmAddTag(kSession, String("s1"), String("Old"), 10));
    ASSERT_TRUE(dmRemoveTag(kSession, String("s1"), String("old"), 20));
    ASSERT_TRUE(dmAddTag(kPhoto, String("p1"), String("outdoor"), 10));
    ASSERT_TRUE(dmRemoveTag(kPhoto, String("p1"), String("outdoor"), 20));
    // Only the session's live tags are candidates, which leaves out Old. Outdoor is passed over as
    // well, although the copy's time 30 is later than the photo's removal at 20, where a plain add
    // at 30 would have revived it.
    EXPECT_TRUE(dmCopyTags(kSession, String("s1"), kPhoto, String("p1"), 30));
    EXPECT_EQ(tagsOf("p1"), std::vector<String>{String("Wedding")});
    EXPECT_EQ(times("p1", "wedding"), "30/0/0");
    EXPECT_EQ(dmGetTags(kSession, String("s1")), (std::vector<String>{String("Outdoor"), String("Wedding")}));
}

TEST_F(Tags, UnsentTagsAreFoundByRowAndMarkedByKey) {
    // The three adds get the rowids 1, 2 and 3 in this order, which the checks below depend on.
    ASSERT_TRUE(dmAddTag(kPhoto, String("p1"), String("a"), 1));
    ASSERT_TRUE(dmAddTag(kSession, String("s1"), String("b"), 2));
    ASSERT_TRUE(dmAddTag(kPhoto, String("p1"), String("c"), 3));
    EXPECT_TRUE(dmMarkTagSynced(kSession, String("s1"), String("B"), 9));
    EXPECT_FALSE(dmMarkTagSynced(kPhoto, String("s1"), String("b"), 9));  // another target kind
    EXPECT_EQ(dmGetUnsyncedTagRowids(), (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(dmTagNeedsSync(1));
    EXPECT_FALSE(dmTagNeedsSync(2));
    // A rowid without a row needs no sync, so a caller may hold on to a rowid whose tag is gone.
    EXPECT_FALSE(dmTagNeedsSync(4));
    const std::optional<TagT> tag = dmGetTagByRowid(2);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->target, kSession);
    EXPECT_EQ(tag->target_uuid, "s1");
    EXPECT_EQ(tag->tag, "b");
    EXPECT_EQ(tag->created_at, 2);
    EXPECT_EQ(dmGetUnsyncedTags().size(), 2u);
    delivered();
    EXPECT_TRUE(dmClearTagSyncState());
    // Three events arrive although only one tag had been marked as sent.
    EXPECT_EQ(delivered().size(), 3u);
    EXPECT_EQ(dmGetUnsyncedTags().size(), 3u);
}

}  // namespace
}  // namespace qz
