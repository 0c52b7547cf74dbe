// Paths from requests and names from disks never lead out of a scanned source: keys with "..",
// links out of the tree and linked folders are refused or passed over, while odd names (newlines,
// quotes, bytes that are not UTF-8) are listed repaired and opened by their real bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_import_fixture.h"
#include "camera/qzcamera_import_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class FilePaths : public test::FileImportTest {
protected:
    void SetUp() override {
        test::FileImportTest::SetUp();
        source = dir / "Source";
        for (const char* name : {"ok.jpg", "new\nline.jpg", "say \"cheese\" it's.jpg", "bad\xff.jpg", "a..b.jpg",
                                 "sub/inner.jpg"})
            copyFixture("exif.jpg", source / name);
        copyFixture("exif.jpg", dir / "outside.jpg");
        copyFixture("exif.jpg", dir / "elsewhere" / "far.jpg");
        fs::create_symlink(dir / "outside.jpg", source / "link-out.jpg");
        fs::create_symlink(source / "ok.jpg", source / "link-in.jpg");
        fs::create_symlink(dir / "elsewhere", source / "linkdir");
    }
    fs::path source;
};

TEST_F(FilePaths, KeysResolveOnlyToRegularFilesInsideTheSource) {
    struct Case {
        std::string key;
        fs::path expected;  // empty: refused
    };
    const Case cases[] = {
        {"ok.jpg", source / "ok.jpg"},
        {"sub/inner.jpg", source / "sub" / "inner.jpg"},
        {"new\nline.jpg", source / "new\nline.jpg"},
        {"say \"cheese\" it's.jpg", source / "say \"cheese\" it's.jpg"},
        {"a..b.jpg", source / "a..b.jpg"},
        {"bad\xEF\xBF\xBD.jpg", source / "bad\xff.jpg"},  // the repaired key opens the real name
        {"link-in.jpg", source / "link-in.jpg"},
        {"../outside.jpg", {}},
        {"sub/../ok.jpg", {}},
        {"sub/../../outside.jpg", {}},
        {"./ok.jpg", {}},
        {"/ok.jpg", {}},
        {"sub//inner.jpg", {}},
        {"", {}},
        {"sub", {}},
        {"link-out.jpg", {}},
        {"linkdir/far.jpg", {}},
        {"missing.jpg", {}},
    };
    for (const Case& c : cases) {
        const std::optional<fs::path> found = fileUnderSource(source, c.key);
        EXPECT_EQ(found.value_or(fs::path()), c.expected) << c.key;
    }
}

TEST_F(FilePaths, AScanListsOddNamesAndNothingFromOutside) {
    EXPECT_EQ(scan(source), "done");
    EXPECT_EQ(texts("SELECT key FROM import_objects ORDER BY key"),
              "a..b.jpg|bad\xEF\xBF\xBD.jpg|link-in.jpg|new\nline.jpg|ok.jpg|say \"cheese\" it's.jpg|sub/inner.jpg");
}

TEST_F(FilePaths, SourceTextsMustBeAbsoluteFolders) {
    EXPECT_FALSE(sourceFolder(String("relative/folder")).has_value());
    EXPECT_FALSE(sourceFolder(String("")).has_value());
    EXPECT_EQ(sourceFolder(String("/media/card/")).value_or(fs::path()), fs::path("/media/card"));
    EXPECT_EQ(sourceFolder(String("/media/x/../card")).value_or(fs::path()), fs::path("/media/card"));
    EXPECT_EQ(scan("relative"), "unsupported");
}

TEST_F(FilePaths, LoggedNamesCannotForgeLines) {
    EXPECT_EQ(shownText("a\nb\"c"), "a\\x0Ab\"c");
}

}  // namespace
}  // namespace qz
