// qz::String, qz::Bytes and qz::format.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "core/qzcore_format.h"
#include "core/qzcore_string.h"

namespace qz {
namespace {

TEST(String, EmptyInputsAreTheNullValue) {
    // The null pointer is among the inputs, so construction must not read through it, and c_str()
    // still has to give a readable empty text.
    for (const String& s : {String(static_cast<const char*>(nullptr)), String(""), String(std::string_view()),
                            String(std::string())}) {
        EXPECT_TRUE(s.isNull());
        EXPECT_EQ(s.size(), 0u);
        EXPECT_STREQ(s.c_str(), "");
    }
}

TEST(String, CopiesShareTextAndMoveLeavesSourceNull) {
    String a("camera");
    String b = a;
    // Comparing the pointers, not the texts, shows that the copy shares one buffer.
    EXPECT_EQ(a.c_str(), b.c_str());
    String c = std::move(a);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(c, "camera");
    // A hundred characters are too many for the small buffer inside a std::string, so the text
    // lies on the heap and its address can survive the move.
    std::string owned(100, 'x');
    const char* buffer = owned.data();
    String taken(std::move(owned));
    EXPECT_EQ(taken.c_str(), buffer);  // the standard string's buffer was taken over
}

TEST(Bytes, FiftyFiveBytesStayInlineAndFiftySixAreShared) {
    std::vector<uint8_t> data(56);
    std::iota(data.begin(), data.end(), 1);
    Bytes small(std::span<const uint8_t>(data.data(), 55));
    Bytes large(std::span<const uint8_t>(data.data(), 56));
    EXPECT_TRUE(small.isInline());
    EXPECT_FALSE(large.isInline());
    ASSERT_EQ(small.size(), 55u);
    ASSERT_EQ(large.size(), 56u);
    EXPECT_TRUE(std::equal(small.data(), small.data() + 55, data.begin()));
    EXPECT_TRUE(std::equal(large.data(), large.data() + 56, data.begin()));
    // Above the inline size a copy points at the same bytes, so its data() equals that of the
    // original.
    Bytes copy = large;
    EXPECT_EQ(copy.data(), large.data());
}

TEST(Bytes, EmptyHasSizeZeroAndNullData) {
    EXPECT_EQ(Bytes().size(), 0u);
    EXPECT_EQ(Bytes().data(), nullptr);
    EXPECT_EQ(Bytes(std::vector<uint8_t>{}).data(), nullptr);
    // A null pointer wins over the length given with it: the result is empty and the ten bytes are
    // not read.
    EXPECT_EQ(Bytes(nullptr, 10).size(), 0u);
}

TEST(Bytes, MovedVectorAboveInlineKeepsItsBuffer) {
    std::vector<uint8_t> data(1000, 7);
    const uint8_t* buffer = data.data();
    Bytes bytes(std::move(data));
    EXPECT_EQ(bytes.data(), buffer);
    // Three bytes fit inline, so taking over the vector's buffer would gain nothing.
    std::vector<uint8_t> small{1, 2, 3};
    Bytes inlined(std::move(small));
    EXPECT_TRUE(inlined.isInline());
    EXPECT_EQ(small.size(), 3u);  // copied inline, the vector left as it was
}

TEST(Bytes, CopiesReleasedOnManyThreadsAtOnce) {
    // Each thread's lambda captures its own copy, and each pass of the inner loop makes and drops
    // another, so 80,000 copies contend for the one shared block. A count that was not atomic
    // could free it early or leak it.
    Bytes shared(std::vector<uint8_t>(4096, 1));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([shared] {
            for (int j = 0; j < 10000; ++j) {
                Bytes copy = shared;
                // Inside a thread, a failed ASSERT leaves only this lambda; the other threads run
                // on and are still joined.
                ASSERT_EQ(copy.size(), 4096u);
            }
        });
    for (auto& t : threads)
        t.join();
}

TEST(Format, FormatsStringsAndGivesNullForEmpty) {
    EXPECT_EQ(format("{}/{}_log.txt", String("/x"), String("tambri")), "/x/tambri_log.txt");
    EXPECT_EQ(format("[{:>5}]", String("ab")), "[   ab]");
    EXPECT_EQ(format("{}{}", String(), 42), "42");
    // An empty result is the null value, not a separate empty text, just as for the String
    // constructors.
    EXPECT_TRUE(format("{}", String()).isNull());
}

}  // namespace
}  // namespace qz
