// The named queries that read through indexes, against their first forms (plain scans of the
// library) on the fixture's library grown by 20,000 photos with as many transfers: every order,
// filter and word, with sync on and off and the history window kept or not, the same rows in the
// same order.
#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "support/library_fixture.h"

namespace tambri {
namespace {

// Photos a second apart in pairs (so that uuids break ties) on two cameras, some deleted, unsent,
// unrated, marked, without an original, in sessions (some deleted) and tagged (some tags taken
// off, one key in two spellings); transfers of every outcome both ways, some before the window;
// wanted originals waiting, failed and stopped.
constexpr const char* kGrow = R"sql(
BEGIN;
INSERT INTO camera_models (uuid, make, model) VALUES ('gm1', 'Canon', 'EOS R6'), ('gm2', 'Sony', 'A7 IV');
INSERT INTO cameras (uuid, model_id, serial)
    SELECT 'gc' || id, id, 'SN' || id FROM camera_models WHERE uuid IN ('gm1', 'gm2');
WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < 99)
INSERT INTO capture_sessions (uuid, number, name, photographer, started_at, deleted_at)
    SELECT printf('gs%04d', v), 100 + v, 'Gen shoot ' || v, 'Bo', 1700000000000000 + v, CASE WHEN v % 9 = 0 THEN 7 ELSE 0 END
    FROM k;
WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < 19999)
INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, recorded_at, deleted_at,
                    synced_at, origin)
    SELECT printf('g%06d', v), (SELECT id FROM cameras WHERE uuid = 'gc' || (SELECT id FROM camera_models
                                WHERE uuid = CASE WHEN v % 2 = 0 THEN 'gm1' ELSE 'gm2' END)),
           v, printf('GEN_%05d.JPG', v), 1700000000000000 + (v / 2) * 1000000, 6000, 4000,
           CASE WHEN v % 7 = 0 THEN 0 ELSE 1700000000000000 + (20000 - v) * 1000000 END,
           CASE WHEN v % 97 = 0 THEN 5 ELSE 0 END, CASE WHEN v % 11 = 0 THEN 0 ELSE 1 END, 1
    FROM k;
INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, synced_at)
    SELECT uuid, seqnum % 6, 1, CASE WHEN seqnum % 13 = 0 THEN 3 ELSE 0 END, 1 FROM photos
    WHERE uuid LIKE 'g%' AND seqnum % 5 != 0;
INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at, synced_at)
    SELECT uuid, printf('gs%04d', seqnum / 200), 1, 1 FROM photos WHERE uuid LIKE 'g%' AND seqnum % 23 != 0;
INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at)
    SELECT 0, uuid, 'Blue ' || (seqnum % 17), 'blue ' || (seqnum % 17), 10 + seqnum % 50,
           CASE WHEN seqnum % 29 = 0 THEN 100 ELSE 0 END, 1
    FROM photos WHERE uuid LIKE 'g%' AND seqnum % 3 = 0;
INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at)
    SELECT 0, uuid, CASE WHEN seqnum % 2 = 0 THEN 'Sky' ELSE 'SKY' END, 'sky', 20 + seqnum % 70, 0, 1
    FROM photos WHERE uuid LIKE 'g%' AND seqnum % 5 = 0;
INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at)
    SELECT 2, uuid, 'Blue ' || (number % 17), 'blue ' || (number % 17), 500 + number, 0, 1
    FROM capture_sessions WHERE uuid LIKE 'gs%';
INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at)
    SELECT uuid, 'original', 1000 + seqnum % 333, '/photos/GEN/TB_' || seqnum || '.jpg', 1 FROM photos
    WHERE uuid LIKE 'g%' AND seqnum % 31 != 0;
INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at)
    SELECT uuid, 'original-thumbnail', 20, '/photos/GEN/TB_' || seqnum || '-thumbnail.jpg',
           CASE WHEN seqnum % 37 = 0 THEN 0 ELSE 1 END FROM photos WHERE uuid LIKE 'g%';
WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < 19999),
now(at) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000000)
INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at)
    SELECT printf('g%06d', v), CASE WHEN v % 4 = 0 THEN 'thumbnail' ELSE 'original' END,
           CASE WHEN v % 3 = 0 THEN 'down' ELSE 'up' END,
           CASE WHEN v % 41 = 0 THEN 'failed' WHEN v % 53 = 0 THEN 'active' ELSE 'done' END,
           CASE WHEN v % 41 = 0 THEN 'Network' ELSE '' END, 500 + v % 100, 1000,
           now.at - (v + 5) * 10000000 - CASE WHEN v % 9 = 0 THEN 2592000000000 ELSE 0 END,
           CASE WHEN v % 53 = 0 AND v % 41 != 0 THEN 0
                ELSE now.at - v * 10000000 - CASE WHEN v % 9 = 0 THEN 2592000000000 ELSE 0 END END
    FROM k, now;
WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < 399),
now(at) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000000)
INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts,
                         last_attempt_at, bytes_done, bytes_total)
    SELECT CASE WHEN v % 2 = 0 THEN printf('g%06d', v * 7) ELSE printf('w%06d', v) END, 'gc1', 'TB_w' || v || '.jpg',
           printf('WANT_%05d.JPG', v), 1600000000000000 + v,
           CASE v % 4 WHEN 0 THEN 'waiting' WHEN 1 THEN 'failed' ELSE 'stopped' END, v % 3,
           CASE WHEN v % 5 = 0 THEN 0 ELSE now.at - v * 60000000 * (1 + v % 200) END,
           CASE WHEN v % 6 = 0 THEN 300 ELSE 0 END, 1000
    FROM k, now;
COMMIT;
)sql";

// Holds two readers over one database: the fixture's rows(), which runs the named queries under
// test, and first, which runs their reference forms. The tests change the data through execute()
// and then call expectSame, so both sides read the same state.
class NamedQueriesAgainstTheirFirstForms : public test::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // A fatal failure inside the base SetUp returns from that function alone. Without this
        // check the inserts below would run on a library that was not set up.
        if (HasFatalFailure())
            return;
        // The script is one transaction, so the 20,000 photos and the rows around them arrive
        // together. Its transfers are dated back from the clock at this moment, which keeps them
        // near the history window however late the test is run.
        execute(kGrow);
        // Opened on the same database file, but with the reference queries in place of the named
        // ones.
        ASSERT_TRUE(first.open(session->databasePath(), std::string(TAMBRI_REFERENCE_QUERIES)));
    }
    void TearDown() override {
        // The second reader is closed before the base class takes down the library it reads, the
        // reverse of the order in SetUp.
        first.close();
        LibraryFixture::TearDown();
    }

    // Each query with each argument list: the same rows in the same order as its first form.
    void expectSame(const std::string& name, const std::vector<std::vector<std::string>>& argumentLists) {
        for (const std::vector<std::string>& arguments : argumentLists) {
            // The query name and its arguments go into the trace, since one call can run hundreds
            // of combinations and the differing rows alone don't tell which one failed.
            std::string shown = name;
            for (const std::string& argument : arguments)
                shown += " " + argument;
            SCOPED_TRACE(shown);
            // The Transfers queries start their window at the current second: forms that differ are
            // read again when the second changed between them, as a window edge may have passed a row.
            std::vector<Row> found;
            // No value means that the reference query failed, which is not the same as an empty
            // list of rows. The failure ends the loop at once and is reported below with the
            // reader's last error.
            std::optional<std::vector<Row>> expected;
            for (int attempt = 0;; ++attempt) {
                const auto second = [] {
                    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
                };
                // The second is noted before both reads. If the results differ and the clock still
                // shows the same second, the window can't have moved between them, so the
                // difference is real and the loop ends.
                const auto before = second();
                found = rows(name, arguments);
                expected = first.query(name, arguments);
                // The order of the tests matters: expected is checked before it is dereferenced,
                // and the clock is read again after both queries. Attempts count from 0, so a
                // fourth differing result is kept, and the comparison below reports it.
                if (!expected || found == *expected || second() == before || attempt == 3)
                    break;
            }
            // An ASSERT leaves this function and not the test, so the remaining argument lists are
            // skipped while the caller goes on with its next query.
            ASSERT_TRUE(expected) << first.lastError();
            EXPECT_EQ(found, *expected);
        }
    }

    // The reference side of each comparison. It stays open while the tests change the library, so
    // it has to see rows written after it was opened.
    ReadModel first;
};

TEST_F(NamedQueriesAgainstTheirFirstForms, LibraryPageInEveryOrderWithEveryFilterAndWord) {
    // Each entry is what follows the order in the arguments: tags as a JSON array, words as a JSON
    // array, then four numbers as text. The raw strings hold JSON, so ["\\"] is the word of one
    // backslash. "SKY" is a tag that the script stores as 'Sky' on even photos and 'SKY' on odd
    // ones under one key; photo 105 carries both it and "Blue 3", as 105 % 17 is 3.
    const std::vector<std::vector<std::string>> filters = {
        {"[]", "[]", "0", "0", "0", "0"},
        {R"(["Blue 3"])", "[]", "0", "0", "0", "0"},
        {R"(["Blue 3","SKY"])", "[]", "0", "1", "0", "0"},
        {"[]", R"(["gen_0004"])", "0", "0", "0", "0"},
        {"[]", R"(["i"])", "0", "0", "0", "2"},
        {"[]", R"(["sony","gen shoot 1","blue"])", "0", "0", "0", "0"},
        {"[]", R"(["tb_12","tb_12"])", "0", "0", "1", "0"},
        {"[]", R"(["nothing has this"])", "0", "0", "0", "0"},
        {"[]", R"(["sky","/photos/gen"])", "0", "0", "0", "0"},
        {"[]", R"(["a7 iv","_1"])", "0", "1", "0", "3"},
        {"[]", R"(["\"quoted"])", "0", "0", "0", "0"},
        {"[]", "[]", "1", "0", "0", "0"},
        {"[]", "[]", "0", "0", "0", "4"},
        {R"(["Blue 3"])", R"(["gen"])", "1", "0", "0", "2"},
        {R"(["Blue 5","Nope"])", "[]", "0", "0", "0", "0"},
        {"[]", "[]", "1", "0", "1", "0"},
        {"[]", "[]", "0", "1", "1", "3"},
        // each rating filter alone and together, broad and narrow
        {"[]", "[]", "0", "1", "0", "0"},
        {"[]", "[]", "0", "0", "1", "0"},
        {"[]", "[]", "0", "0", "0", "1"},
        {"[]", "[]", "0", "1", "1", "0"},
        {"[]", "[]", "1", "0", "0", "5"},
        {"[]", "[]", "0", "1", "0", "2"},
        // words of one and two characters, words found in most photos (in file names, paths, session
        // names, a camera), alone, together, with rarer words and with the other filters
        {"[]", R"(["g"])", "0", "0", "0", "0"},
        {"[]", R"(["_1"])", "0", "0", "0", "0"},
        {"[]", R"(["zq"])", "0", "0", "0", "0"},
        {"[]", R"(["77"])", "0", "0", "0", "0"},
        {"[]", R"(["77","05"])", "0", "1", "0", "0"},
        {"[]", R"(["b_"])", "0", "0", "0", "0"},
        {"[]", R"(["gen"])", "0", "0", "0", "0"},
        {"[]", R"(["jpg"])", "0", "0", "0", "0"},
        {"[]", R"(["tb_"])", "0", "1", "0", "0"},
        {"[]", R"(["shoot"])", "0", "0", "0", "0"},
        {"[]", R"(["eos"])", "0", "0", "1", "0"},
        {"[]", R"(["gen","tb_12"])", "0", "0", "0", "0"},
        {"[]", R"(["g","sony","_0"])", "0", "0", "0", "0"},
        {"[]", R"(["ge","sky"])", "0", "1", "1", "0"},
        {R"(["Blue 3"])", R"(["gen","e"])", "0", "0", "0", "1"},
        {"[]", R"(["jpg","nothing has this"])", "1", "0", "0", "0"},
        // words found only in session names, alone and together, with a filter; a word with a
        // capital; words holding LIKE's wildcards and its escape
        {"[]", R"(["gen shoot"])", "0", "0", "0", "0"},
        {"[]", R"(["shoot","t 1"])", "0", "0", "0", "0"},
        {"[]", R"(["shoot"])", "0", "1", "0", "0"},
        {"[]", R"(["Shoot"])", "0", "0", "0", "0"},
        {"[]", R"(["_"])", "0", "0", "0", "0"},
        {"[]", R"(["%"])", "0", "0", "0", "0"},
        {"[]", R"(["\\"])", "0", "0", "0", "0"},
    };
    // The generated dates pull the orders apart: captured_at grows with the photo's number while
    // recorded_at falls. Every seventh photo has a recorded_at of 0, nearly 3,000 equal values, so
    // a form that broke such ties differently would return other rows or another sequence.
    for (const char* order : {"newest", "oldest", "imported-newest", "imported-oldest", "best", "camera"}) {
        std::vector<std::vector<std::string>> lists;
        for (const std::vector<std::string>& filter : filters) {
            // The order comes first in the argument list and the six filter values are added
            // behind it.
            lists.push_back({order});
            lists.back().insert(lists.back().end(), filter.begin(), filter.end());
        }
        expectSame("library_page", lists);
    }
}

// The orders walked through their indexes and the counts taken from the rating indexes, as the
// library changes under them: ratings of photos no longer there, few five-star photos and ratings
// below none, many photos of one file name, and too few rated photos for a page.
TEST_F(NamedQueriesAgainstTheirFirstForms, LibraryPageWalksAsRatingsAndNamesChange) {
    // A shorter list than in the test above, because it is run again in six orders after each of
    // the four changes.
    const std::vector<std::vector<std::string>> filters = {
        {"[]", "[]", "0", "0", "0", "0"}, {"[]", "[]", "0", "1", "0", "0"}, {"[]", "[]", "0", "0", "1", "0"},
        {"[]", "[]", "0", "1", "1", "0"}, {"[]", "[]", "0", "0", "0", "1"}, {"[]", "[]", "0", "1", "0", "4"},
        {"[]", R"(["gen"])", "0", "0", "1", "0"}, {"[]", R"(["shoot"])", "0", "0", "0", "0"},
    };
    // The changes add up, each working on what the one before left. Neighbouring literals without
    // a comma join into one script, so the first two entries hold two statements each. The script
    // rated photos by seqnum % 6, so the first change removes the very photos it had given five
    // stars, and then adds ratings under 'x' uuids that belong to no generated photo.
    for (const char* change :
         {"DELETE FROM photos WHERE uuid LIKE 'g%' AND seqnum % 6 = 5;"
          "INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, synced_at)"
          "    SELECT 'x' || seqnum, seqnum % 6, 1, seqnum % 2, 1 FROM photos WHERE uuid LIKE 'g%' AND seqnum < 3000;",
          "UPDATE ratings SET rating = 1 WHERE rating = 5 AND photo_uuid NOT LIKE '%7';"
          "UPDATE ratings SET rating = -2 WHERE rating = 2 AND photo_uuid LIKE '%3';",
          "UPDATE photos SET camera_filename = 'SAME.JPG' WHERE uuid LIKE 'g%' AND seqnum % 3 = 0;",
          "UPDATE ratings SET rating = 0 WHERE photo_uuid NOT LIKE '%1';"}) {
        // The SQL itself is the trace, so a failure names the change after which the two forms
        // parted.
        SCOPED_TRACE(change);
        execute(change);
        std::vector<std::vector<std::string>> lists;
        for (const char* order : {"newest", "oldest", "imported-newest", "imported-oldest", "best", "camera"})
            for (const std::vector<std::string>& filter : filters) {
                lists.push_back({order});
                lists.back().insert(lists.back().end(), filter.begin(), filter.end());
            }
        expectSame("library_page", lists);
    }
}

TEST_F(NamedQueriesAgainstTheirFirstForms, WordFilterAfterRenamesMovesAndDeletes) {
    // Each statement takes its own photos by the last digits of seqnum: 1 gets a new name, 04 a
    // name holding a backslash, an underscore and a percent sign, 2 a new folder, and 3 loses its
    // original. As a raw string, the script has a single backslash in 'A\B_'.
    execute(R"sql(
        UPDATE photos SET camera_filename = 'RENAMED_' || seqnum || '.JPG' WHERE uuid LIKE 'g%' AND seqnum % 10 = 1;
        UPDATE photos SET camera_filename = 'A\B_' || seqnum || '%.JPG' WHERE uuid LIKE 'g%' AND seqnum % 100 = 4;
        UPDATE renditions SET path = replace(path, '/GEN/', '/Moved/')
        WHERE kind = 'original' AND photo_uuid IN (SELECT uuid FROM photos WHERE uuid LIKE 'g%' AND seqnum % 10 = 2);
        DELETE FROM renditions WHERE kind = 'original'
            AND photo_uuid IN (SELECT uuid FROM photos WHERE uuid LIKE 'g%' AND seqnum % 10 = 3);
    )sql");
    std::vector<std::vector<std::string>> lists;
    // The words look for both new and old texts. "gen_0001" fits GEN_00010 to GEN_00019, but photo
    // 11 is now RENAMED_11.JPG and must no longer be found by it, which an index left at the old
    // names would get wrong. "moved/tb_" runs across a folder boundary, and "%.j" fits names such
    // as A\B_4%.JPG only if the percent sign is taken literally.
    for (const char* words : {R"(["renamed_"])", R"(["gen_0001"])", R"(["moved/tb_"])", R"(["tb_2","gen"])",
                              R"(["re"])", R"(["jpg"])", R"(["ed/"])", R"(["a\\b_"])", R"(["%.j"])", R"(["\\"])"})
        lists.push_back({"newest", "[]", words, "0", "0", "0", "0"});
    expectSame("library_page", lists);
}

TEST_F(NamedQueriesAgainstTheirFirstForms, TagsAddableToAPhotoAndASession) {
    // Photo 3 carries 'Blue 3' and photo 10 carries 'Sky', so each has a different tag to be left
    // out. One of the fixture's own photos and a uuid that doesn't exist complete the list.
    expectSame("photo_tags_addable", {{"g000003"}, {"g000010"}, {photo.begin()->second}, {"none"}});
    // Session gs0003 has the number 103 and so the tag 'Blue 1', as 103 % 17 is 1. The empty uuid
    // belongs to no session.
    expectSame("session_tags_addable", {{"gs0003"}, {wedding}, {""}});
    // A deleted_at other than 0 marks a tag as taken off while its row stays. Here that happens to
    // one key on all photos and sessions at once, so a form that still counted such rows would
    // differ in the next comparison.
    execute("UPDATE tags SET deleted_at = created_at + 1 WHERE tag_key = 'blue 4';");
    expectSame("photo_tags_addable", {{"g000003"}});
}

TEST_F(NamedQueriesAgainstTheirFirstForms, CameraAndPairPagesWithDeletedAndMissingPhotos) {
    // The empty change reads the library as it was grown. The next marks photos as deleted but
    // keeps their rows, and the last removes rows outright, on top of the marks: photo 5 is first
    // marked and then removed, photo 11 goes straight from present to missing, and what refers to
    // them is compared in each state.
    for (const char* change : {"", "UPDATE photos SET deleted_at = 9 WHERE uuid LIKE 'g%' AND seqnum % 4 = 1;",
                               "DELETE FROM photos WHERE uuid LIKE 'g%' AND seqnum % 6 = 5;"}) {
        SCOPED_TRACE(change);
        execute(change);
        // The double braces are one run without arguments. A single pair would be an empty set of
        // runs and would compare nothing.
        expectSame("camera_list", {{}});
        expectSame("library_holdings", {{}});
        expectSame("transfer_totals", {{}});
        expectSame("library_sessions", {{}});
        std::vector<std::vector<std::string>> stages;
        // The cameras are taken from the query itself, so the fixture's own are covered along with
        // the generated ones. Of the sessions, gs0003 is present, gs0099 is marked deleted as 99 %
        // 9 is 0, and the other two match none. The latest time, 15 seconds after the first photo,
        // is exactly the captured_at of photos 30 and 31.
        for (const Row& camera : rows("camera_list"))
            for (const char* current : {"gs0003", "gs0099", "", "none"})
                for (const char* since : {"0", "1700000000000000", "1700000015000000"})
                    stages.push_back({camera.at(0), current, since});
        // Each camera gives 4 * 3 = 12 argument lists, so 24 stands for at least two cameras.
        // Without this check an empty camera list would let the comparison below pass with nothing
        // compared.
        ASSERT_GE(stages.size(), 24u);
        expectSame("camera_stage", stages);
    }
}

TEST_F(NamedQueriesAgainstTheirFirstForms, TransfersPageStatesAndFiguresWithSyncOnAndOffAndAnyWindow) {
    // States and words are JSON arrays again. "want_" fits the names of the wanted originals; half
    // of these refer to generated photos and half to uuids that the script gives to no photo, so
    // both kinds of row take part.
    std::vector<std::vector<std::string>> pages;
    for (const char* order : {"latest", "oldest", "largest", "state"})
        for (const auto& [states, words] : std::vector<std::pair<std::string, std::string>>{
                 {"[]", "[]"},
                 {R"(["failed"])", "[]"},
                 {R"(["", "uploading"])", "[]"},
                 {R"(["queued", "waiting", "stopped", "downloading", "not uploaded"])", "[]"},
                 {"[]", R"(["gen_000"])"},
                 {R"([""])", R"(["want_"])"},
             })
            pages.push_back({order, states, words});
    // These changes add up too: the sync state is flipped once and stays flipped for the two
    // window settings after it. The transfers finish 10 seconds apart and reach back a little over
    // two days, with every ninth another 30 days earlier, so an edge one day back falls in the
    // middle of them.
    for (const char* change : {"", "UPDATE library SET sync_state = CASE WHEN sync_state = 'off' THEN 'on' ELSE 'off' END;",
                               "UPDATE device_settings SET transfer_history_days = 1;",
                               "UPDATE device_settings SET transfer_history_days = 0;"}) {
        SCOPED_TRACE(change);
        execute(change);
        // The page, the states and the status are compared after each change.
        expectSame("transfer_page", pages);
        expectSame("transfer_states", {{}});
        expectSame("activity_status", {{}});
    }
}

}  // namespace
}  // namespace tambri
