// The sink a streamed body goes through: every byte reaches the file in order and is hashed, in
// whatever steps it comes, across and on the edges of its pieces; a disk that takes nothing more
// ends it as a failure, never as a whole file, and says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/qzcore_sha256.h"
#include "platform/qzplatform_file_sink.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

std::string bodyOf(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + i / 7) % 251);
    return body;
}

TEST(FileSink, EveryByteReachesTheFileInOrderAndIsHashed) {
    constexpr size_t kPiece = kFileSinkPieceBytes;
    struct Case {
        size_t size;
        size_t step;  // bytes a call takes
    };
    const std::vector<Case> cases = {
        {0, 1},
        {1, 1},
        {kPiece - 1, 4096},
        {kPiece, kPiece},
        {kPiece + 1, 16384},
        {(kFileSinkPieces + 3) * kPiece + 7, 100'003},  // more than the pieces that may wait
        {3 * kPiece, 3 * kPiece},                         // one call across several pieces
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes in steps of " << c.step);
        const std::string body = bodyOf(c.size);
        const std::string path = (dir / "body.bin").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string hash;
        {
            FileSink sink(fd);
            for (size_t at = 0; at < body.size(); at += c.step)
                ASSERT_TRUE(sink.take(body.data() + at, std::min(c.step, body.size() - at)));
            ASSERT_TRUE(sink.finish());
            hash = sink.sha256Hex();
        }
        ::close(fd);
        EXPECT_EQ(hash, sha256Hex({reinterpret_cast<const uint8_t*>(body.data()), body.size()}));
        EXPECT_TRUE(test::readFile(dir / "body.bin") == body) << "the file differs from what was taken";
    }
}

TEST(FileSink, ADiskThatTakesNothingMoreEndsItAsAFailure) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string body = bodyOf((kFileSinkPieces + 4) * kFileSinkPieceBytes);
    FileSink sink(fd);
    bool taken = true;
    for (size_t at = 0; taken && at < body.size(); at += 65536)
        taken = sink.take(body.data() + at, 65536);
    EXPECT_FALSE(taken) << "more than the pieces that may wait was taken after the disk refused";
    EXPECT_FALSE(sink.finish());
    EXPECT_EQ(sink.writeError(), ENOSPC) << "a full disk must be told from a broken one";
    ::close(fd);
}

TEST(FileSink, ASinkLeftUnfinishedEndsItsThreads) {
    const test::TempDir dir;
    const int fd = ::open((dir / "left.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        FileSink sink(fd);
        const std::string body = bodyOf(2 * kFileSinkPieceBytes + 5);
        EXPECT_TRUE(sink.take(body.data(), body.size()));
    }  // joins without writing what waits
    ::close(fd);
}

}  // namespace
}  // namespace qz
