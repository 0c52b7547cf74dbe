// A host of the core (kill_host, over qzlib.h) killed with SIGKILL at moments spread over a folder
// import, a tethered shoot and a pull of originals, then started again to finish: nothing the user
// chose is lost or doubled, no photo stands without its file, no temporary stays behind, every kept
// original gets its copies, and the log of the run that died is kept.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "core/qzcore_sha256.h"
#include "folder/qzfolder_identity.h"
#include "support/account_server.h"
#include "support/child_process.h"
#include "support/listed_originals.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKillMoments = 10;
constexpr int kSourceFiles = 24;
constexpr int kShots = 16;

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

// The EXIF segment (APP1) of a JPEG file: its marker, length and content.
std::vector<uint8_t> exifSegmentOf(const std::vector<uint8_t>& jpeg) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1)
            return {jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                    jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)};
        at += 2 + length;
    }
    return {};
}

// A JPEG of noise, large for its size in pixels so that keeping it takes a moment, with the EXIF
// of a camera's file (its thumbnail among it) so that its photo gets a thumbnail.
std::vector<uint8_t> noiseJpeg(uint32_t seed) {
    constexpr uint32_t kWidth = 640;
    constexpr uint32_t kHeight = 480;
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 3);
    for (uint8_t& value : pixels)
        value = static_cast<uint8_t>(random());
    const Bytes jpeg = jpegEncodeRgb(pixels, kWidth, kHeight, 95);
    std::vector<uint8_t> file{0xFF, 0xD8};
    const std::vector<uint8_t> exif = exifSegmentOf(readBytes(std::string(QZ_TEST_DATA_DIR) + "/exif.jpg"));
    file.insert(file.end(), exif.begin(), exif.end());
    file.insert(file.end(), jpeg.data() + 2, jpeg.data() + jpeg.size());
    return file;
}

// Starts kill_host with the arguments; its pid, its output going to `output`.
pid_t startHost(const std::vector<std::string>& arguments, const fs::path& output) {
    std::vector<std::string> argv{KILL_HOST_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::startProgram(argv, output, test::OutputFile::append);
}

// Runs kill_host to its end; true when it exited 0.
bool runHost(const std::vector<std::string>& arguments, const fs::path& output) {
    const int status = test::waitForProgram(startHost(arguments, output));
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs kill_host and kills it after `after` unless it ended first; true when it was killed.
bool runHostAndKill(const std::vector<std::string>& arguments, const fs::path& output, Clock::duration after) {
    const pid_t child = startHost(arguments, output);
    if (child <= 0)
        return false;
    const auto deadline = Clock::now() + after;
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// The rows of a query on the library, each column as text, columns joined by " ".
std::vector<std::string> rows(const fs::path& library, const std::string& sql) {
    std::vector<std::string> found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                    const unsigned char* text = sqlite3_column_text(statement, column);
                    row += (column ? " " : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
                }
                found.push_back(row);
            }
        } else {
            found.push_back(std::string("error: ") + sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
}

std::string single(const fs::path& library, const std::string& sql) {
    const std::vector<std::string> found = rows(library, sql);
    return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " rows)";
}

class KillTest : public testing::Test {
protected:
    fs::path data(int run) const { return dir / ("run" + std::to_string(run)); }
    fs::path library(int run) const { return data(run) / "tambri_db.sqlite"; }
    fs::path photos(int run) const { return data(run) / "Photos"; }
    fs::path output(int run) const { return data(run) / "host.txt"; }

    // The moment of the k-th kill: spread evenly over a whole run of `whole`, each moved by up to
    // a third of its share, so that kills land in every phase, inside the keep of a file among them.
    Clock::duration killMoment(int k, Clock::duration whole) {
        const double share = std::chrono::duration<double>(whole).count() / kKillMoments;
        std::uniform_real_distribution<double> shift(-share / 3, share / 3);
        const double seconds = share * (k + 0.5) + shift(random);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    }

    // Runs the host on a fresh library and kills it at the moment; a run that ended first (the machine
    // ran faster than when the whole run was timed) is tried again, sooner, up to three times.
    bool killSomewhere(int run, const std::vector<std::string>& arguments, Clock::duration moment) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::error_code error;
            fs::remove_all(data(run), error);
            fs::create_directories(data(run));
            if (runHostAndKill(arguments, output(run), moment / (1 << attempt)))
                return true;
        }
        return false;
    }

    // What holds after any kill and a finished run: the file is sound, every photo has its original
    // (byte-exact to its hash, or to `pulled` for originals pulled from the server, which come with
    // none) and its thumbnail, no temporary and no note is left.
    void expectSound(int run, const std::string* pulled = nullptr) {
        SCOPED_TRACE("run " + std::to_string(run) + ": " + readText(output(run)));
        EXPECT_EQ(single(library(run), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(single(library(run),
                         "SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r WHERE "
                         "r.photo_uuid = p.uuid AND r.kind = 'original')"),
                  "0");
        for (const std::string& row :
             rows(library(run), "SELECT content_hash || ' ' || path FROM renditions WHERE kind = 'original'")) {
            const std::string path = row.substr(row.find(' ') + 1);
            if (pulled)
                EXPECT_TRUE(readText(path) == *pulled) << path;
            else
                EXPECT_EQ(sha256Hex(readBytes(path)), row.substr(0, row.find(' '))) << path;
        }
        EXPECT_EQ(single(library(run),
                         "SELECT COUNT(*) FROM renditions o WHERE o.kind = 'original' AND NOT EXISTS (SELECT 1 FROM "
                         "renditions t WHERE t.photo_uuid = o.photo_uuid AND t.kind = 'original-thumbnail')"),
                  "0");
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photos(run), error); entry != fs::recursive_directory_iterator();
             entry.increment(error))
            EXPECT_FALSE(entry->path().filename().string().ends_with(".part")) << entry->path();
        EXPECT_TRUE(!fs::exists(data(run) / "unfinished") || fs::is_empty(data(run) / "unfinished"));
    }

    test::TempDir dir;
    std::mt19937 random{20261212};
};

TEST_F(KillTest, AFolderImportKilledAtAnyMomentEndsWithEveryFileOnceAfterTheNextImport) {
    const fs::path source = dir / "Card";
    std::map<std::string, std::string> hashes;  // file name -> SHA-256
    for (int i = 0; i < kSourceFiles; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        const std::vector<uint8_t> jpeg = noiseJpeg(static_cast<uint32_t>(i));
        fs::create_directories(source);
        std::ofstream(source / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                              static_cast<std::streamsize>(jpeg.size()));
        hashes[name] = sha256Hex(jpeg);
    }
    const auto importArguments = [&](int run) {
        return std::vector<std::string>{"import", data(run).string(), photos(run).string(), source.string()};
    };
    // A whole run first, to know how long one takes.
    fs::create_directories(data(0));
    const auto start = Clock::now();
    ASSERT_TRUE(runHost(importArguments(0), output(0))) << readText(output(0));
    const Clock::duration whole = Clock::now() - start;
    expectSound(0);

    int killed = 0;
    for (int run = 1; run <= kKillMoments; ++run) {
        fs::create_directories(data(run));
        killed += killSomewhere(run, importArguments(run), killMoment(run - 1, whole)) ? 1 : 0;
        ASSERT_TRUE(runHost(importArguments(run), output(run))) << readText(output(run));
        expectSound(run);
        // Every file of the folder exactly once, as its own bytes.
        std::map<std::string, std::string> imported;
        for (const std::string& row :
             rows(library(run), "SELECT p.camera_filename || ' ' || r.content_hash FROM photos p JOIN renditions r ON "
                                "r.photo_uuid = p.uuid AND r.kind = 'original'")) {
            const std::string name = row.substr(0, row.find(' '));
            EXPECT_TRUE(imported.emplace(name, row.substr(row.find(' ') + 1)).second) << name << " twice, run " << run;
        }
        EXPECT_EQ(imported, hashes) << "run " << run;
        EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM photos"), std::to_string(kSourceFiles));
    }
    EXPECT_GE(killed, kKillMoments / 2) << "most kills must land before the run ends";
}

TEST_F(KillTest, ATetheredShootKilledAtAnyMomentLeavesNoPhotoWithoutItsFileAndNeverReusesANumber) {
    const fs::path shot = dir / "shot.jpg";
    {
        const std::vector<uint8_t> jpeg = noiseJpeg(7);
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
    }
    const auto shootArguments = [&](int run, int count) {
        return std::vector<std::string>{"shoot", data(run).string(), photos(run).string(), shot.string(),
                                        std::to_string(count)};
    };
    fs::create_directories(data(0));
    const auto start = Clock::now();
    ASSERT_TRUE(runHost(shootArguments(0, kShots), output(0))) << readText(output(0));
    const Clock::duration whole = Clock::now() - start;
    expectSound(0);

    int killed = 0;
    for (int run = 1; run <= kKillMoments; ++run) {
        fs::create_directories(data(run));
        killed += killSomewhere(run, shootArguments(run, kShots), killMoment(run - 1, whole)) ? 1 : 0;
        ASSERT_TRUE(runHost({"open", data(run).string(), photos(run).string()}, output(run))) << readText(output(run));
        expectSound(run);
        // The numbers handed out so far lie below the camera's next one; shots after the restart
        // take new ones.
        const std::string highest = single(library(run), "SELECT COALESCE(MAX(seqnum), 0) FROM photos");
        EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM camera_seqnums WHERE next_seqnum <= " + highest), "0");
        ASSERT_TRUE(runHost(shootArguments(run, 2), output(run))) << readText(output(run));
        expectSound(run);
        EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM (SELECT 1 FROM photos GROUP BY camera_id, seqnum "
                                       "HAVING COUNT(*) > 1)"),
                  "0");
        EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM photos WHERE seqnum > " + highest), "2");
    }
    EXPECT_GE(killed, kKillMoments / 2) << "most kills must land before the run ends";
}

// Runs kill_host and kills it as soon as `ready` holds; true when it was killed before it ended.
bool runHostAndKillWhen(const std::vector<std::string>& arguments, const fs::path& output,
                        const std::function<bool()>& ready) {
    const pid_t child = startHost(arguments, output);
    if (child <= 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (ready()) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return WIFSIGNALED(status);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Runs kill_host and kills it as soon as the library answers the count query with at least
// `atLeast`; true when it was killed before it ended.
bool runHostUntil(const std::vector<std::string>& arguments, const fs::path& output, const fs::path& library,
                  const std::string& sql, int atLeast) {
    return runHostAndKillWhen(arguments, output, [&] {
        const std::string count = single(library, sql);
        return !count.empty() && std::isdigit(static_cast<unsigned char>(count[0])) && std::stoi(count) >= atLeast;
    });
}

// A shoot killed at a moment of its own (as a photo's row is written, or after some frames are
// kept), then opened again straight into a shoot of more frames: no kill leaves a photo without its
// file (a row is written with its file), and every new frame becomes a photo with its original,
// numbered after every number handed out before the kill, and they all still stand after one more
// start.
TEST_F(KillTest, EveryFrameDeliveredAfterAKillMidShootBecomesAPhotoWithANewNumber) {
    constexpr int kMoreFrames = 5;
    const fs::path shot = dir / "shot.jpg";
    {
        const std::vector<uint8_t> jpeg = noiseJpeg(11);
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
    }
    const std::string originals = "SELECT COUNT(*) FROM renditions WHERE kind = 'original'";
    const std::string photoRows = "SELECT COUNT(*) FROM photos";
    const std::string waiting = "SELECT COUNT(*) FROM photos p WHERE NOT EXISTS (SELECT 1 FROM renditions r WHERE "
                                "r.photo_uuid = p.uuid AND r.kind = 'original')";
    struct KillPoint {
        const char* moment;
        std::string sql;
        int atLeast;
    };
    const std::vector<KillPoint> points{
        {"as the first frame's row is written", photoRows, 1},
        {"after the first frame is kept", originals, 1},
        {"as the fifth frame's row is written", photoRows, 5},
        {"after eight frames are kept", originals, 8},
        {"as the 31st frame's row is written", photoRows, 31},
        {"after 30 frames are kept", originals, 30},
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const KillPoint& point = points[i];
        const int run = static_cast<int>(i) + 1;
        SCOPED_TRACE(std::string("killed ") + point.moment);
        const std::vector<std::string> shoot{"shoot", data(run).string(), photos(run).string(), shot.string(), "100"};
        fs::create_directories(data(run));
        ASSERT_TRUE(runHostUntil(shoot, output(run), library(run), point.sql, point.atLeast))
            << readText(output(run));
        EXPECT_EQ(single(library(run), waiting), "0") << "a kill left a photo without its file";
        // A frame whose file was placed when the kill came is taken up at the next open, with the
        // number handed out to it; once opened, every number handed out before the kill, kept or
        // not, lies below this one.
        ASSERT_TRUE(runHost({"open", data(run).string(), photos(run).string()}, output(run))) << readText(output(run));
        const std::string next = single(library(run), "SELECT next_seqnum FROM camera_seqnums");
        ASSERT_FALSE(next.empty() || next[0] == '(') << next;
        ASSERT_TRUE(runHost({"shoot", data(run).string(), photos(run).string(), shot.string(),
                             std::to_string(kMoreFrames)},
                            output(run)))
            << readText(output(run));
        ASSERT_TRUE(runHost({"open", data(run).string(), photos(run).string()}, output(run))) << readText(output(run));
        expectSound(run);
        EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM photos p JOIN renditions r ON r.photo_uuid = p.uuid AND "
                                       "r.kind = 'original' WHERE p.seqnum >= " + next),
                  std::to_string(kMoreFrames));
        EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM (SELECT 1 FROM photos GROUP BY camera_id, seqnum "
                                       "HAVING COUNT(*) > 1)"),
                  "0");
    }
}

// The environment of this process with one more "NAME=value".
std::vector<std::string> environmentWith(const std::string& more) {
    std::vector<std::string> environment{more};
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

// How many times the core reached the point in the killed run (kill_host notes each).
int timesReached(const fs::path& points, const std::string& point) {
    std::ifstream in(points);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line == point ? 1 : 0;
    return count;
}

// A host killed at each point of keeping a frame or an import group (before the file is placed,
// after it is placed, after its rows, after its renditions), then opened again: every file in the
// photo folder is one a row names, no row names a file that is not there, every frame the camera
// handed over is a photo once, and the import asked again brings each photo once.
TEST_F(KillTest, KilledAtEachPointOfKeepingAFrameOrAGroupTheNextOpenLeavesEveryFileNamedOnce) {
    constexpr int kFrames = 3;
    constexpr int kGroupFiles = 4;
    const fs::path shot = dir / "shot.jpg";
    {
        const std::vector<uint8_t> jpeg = noiseJpeg(5);
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
    }
    const fs::path source = dir / "Card";
    std::map<std::string, std::string> hashes;  // file name -> SHA-256
    fs::create_directories(source);
    for (int i = 0; i < kGroupFiles; ++i) {
        const std::string name = "IMG_" + std::to_string(2000 + i) + ".JPG";
        const std::vector<uint8_t> jpeg = noiseJpeg(static_cast<uint32_t>(100 + i));
        std::ofstream(source / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                              static_cast<std::streamsize>(jpeg.size()));
        hashes[name] = sha256Hex(jpeg);
    }
    struct Case {
        bool frames;
        const char* point;
        int reached;  // killed the time the core reaches it
    };
    const std::vector<Case> cases{
        {true, "frame-staged", 2},    {true, "frame-placed", 2},        {true, "frame-recorded", 2},
        {true, "thumbnail-placed", 1}, {true, "display-placed", 1},     {true, "renditions-recorded", 1},
        {false, "group-staged", 1},   {false, "group-placed", 1},       {false, "group-recorded", 1},
        {false, "thumbnail-placed", 2}, {false, "renditions-recorded", 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& point = cases[i];
        const int run = static_cast<int>(i) + 1;
        SCOPED_TRACE(std::string(point.frames ? "a frame's" : "an import group's") + " keeping killed at " +
                     point.point + " (" + std::to_string(point.reached) + ")");
        fs::create_directories(data(run));
        const std::vector<std::string> work =
            point.frames ? std::vector<std::string>{"shoot", data(run).string(), photos(run).string(), shot.string(),
                                                    std::to_string(kFrames)}
                         : std::vector<std::string>{"import", data(run).string(), photos(run).string(), source.string()};
        std::vector<std::string> argv{KILL_HOST_PATH};
        argv.insert(argv.end(), work.begin(), work.end());
        const int status = test::waitForProgram(test::startProgram(
            argv, output(run), test::OutputFile::append,
            environmentWith("KILL_HOST_AT=" + std::string(point.point) + ":" + std::to_string(point.reached))));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << readText(output(run)) << "points reached:\n" << readText(data(run) / "points.txt");
        // A frame is the core's once its file is written whole; a kill on another thread may come
        // between that and its point, so the frames handed over lie between those whose point was
        // reached and those noted before their write.
        const int handedOver = timesReached(data(run) / "points.txt", "frame-staged");
        const int noted = timesReached(data(run) / "points.txt", "frame-noted");
        ASSERT_TRUE(runHost(point.frames ? std::vector<std::string>{"open", data(run).string(), photos(run).string()}
                                         : work,
                            output(run)))
            << readText(output(run));
        expectSound(run);
        if (point.frames) {
            const int photoCount = std::stoi(single(library(run), "SELECT COUNT(*) FROM photos"));
            EXPECT_GE(photoCount, handedOver);
            EXPECT_LE(photoCount, noted);
            if (std::string(point.point).starts_with("frame-")) {  // killed on the frames' own thread
                EXPECT_EQ(photoCount, point.reached);
            }
            EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM renditions WHERE kind = 'original'"),
                      std::to_string(photoCount));
            EXPECT_EQ(single(library(run), "SELECT COUNT(DISTINCT seqnum) FROM photos"), std::to_string(photoCount));
        } else {
            std::map<std::string, std::string> imported;
            for (const std::string& row : rows(library(run), "SELECT p.camera_filename || ' ' || r.content_hash FROM "
                                                             "photos p JOIN renditions r ON r.photo_uuid = p.uuid AND "
                                                             "r.kind = 'original'")) {
                const std::string name = row.substr(0, row.find(' '));
                EXPECT_TRUE(imported.emplace(name, row.substr(row.find(' ') + 1)).second) << name << " twice";
            }
            EXPECT_EQ(imported, hashes);
            EXPECT_EQ(single(library(run), "SELECT COUNT(*) FROM photos"), std::to_string(kGroupFiles));
        }
        // Every file of the photo folder is one a row names, and every row's file is there.
        std::vector<std::string> named = rows(library(run), "SELECT path FROM renditions WHERE path != ''");
        std::sort(named.begin(), named.end());
        std::vector<std::string> onDisk;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(photos(run)))
            if (entry.is_regular_file() && entry.path().filename() != kFolderMarkerName)
                onDisk.push_back(entry.path().string());
        std::sort(onDisk.begin(), onDisk.end());
        EXPECT_EQ(onDisk, named);
    }
}

// While one process has a library open, a second open of it in another process fails at once and
// writes nothing: not the log (no line, no rotation), not the library.
TEST_F(KillTest, ASecondProcessCannotOpenALibraryThatIsOpen) {
    fs::create_directories(data(0));
    fs::create_directories(data(1));  // the second host's output only
    const fs::path shot = dir / "shot.jpg";
    {
        const std::vector<uint8_t> jpeg = noiseJpeg(3);
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
    }
    const fs::path log = data(0) / "tambri_log.txt";
    bool refused = false;
    std::string logWhileOpen;
    ASSERT_TRUE(runHostAndKillWhen({"shoot", data(0).string(), photos(0).string(), shot.string(), "100000"}, output(0),
                                   [&] {
                                       if (readText(log).find("Tambri starting") == std::string::npos)
                                           return false;
                                       logWhileOpen = readText(log);
                                       refused = !runHost({"open", data(0).string(), photos(0).string()}, output(1));
                                       return true;
                                   }));
    EXPECT_TRUE(refused) << "the second open went through";
    EXPECT_NE(readText(output(1)).find("is open in another program"), std::string::npos) << readText(output(1));
    EXPECT_FALSE(fs::exists(data(0) / "tambri_log.previous.txt")) << "the second open rotated the log";
    EXPECT_EQ(readText(log).substr(0, logWhileOpen.size()), logWhileOpen);
    const std::string whole = readText(log);
    EXPECT_EQ(whole.find("Tambri starting", whole.find("Tambri starting") + 1), std::string::npos)
        << "a second start was logged";
}

// The log of a run that died is kept, whole, beside the log of the next start.
TEST_F(KillTest, TheLogOfAKilledRunIsKeptBesideTheNextOne) {
    fs::create_directories(data(0));
    const fs::path shot = dir / "shot.jpg";
    {
        const std::vector<uint8_t> jpeg = noiseJpeg(3);
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                    static_cast<std::streamsize>(jpeg.size()));
    }
    ASSERT_TRUE(runHost({"shoot", data(0).string(), photos(0).string(), shot.string(), "1"}, output(0)));
    const std::string deadRun = readText(data(0) / "tambri_log.txt");
    ASSERT_NE(deadRun.find("Tambri starting"), std::string::npos);
    // Killed while open, once its own log has begun: the log ends where the run died.
    const fs::path log = data(0) / "tambri_log.txt";
    ASSERT_TRUE(runHostAndKillWhen({"shoot", data(0).string(), photos(0).string(), shot.string(), "1000"}, output(0),
                                   [&] {
                                       const std::string text = readText(log);
                                       return text.find("Tambri starting") != std::string::npos &&
                                              text.find("Tambri stopping") == std::string::npos;
                                   }));
    const std::string killedRun = readText(log);
    EXPECT_EQ(killedRun.find("Tambri stopping"), std::string::npos);
    ASSERT_TRUE(runHost({"open", data(0).string(), photos(0).string()}, output(0)));
    EXPECT_EQ(readText(data(0) / "tambri_log.previous.txt"), killedRun);
    EXPECT_NE(readText(data(0) / "tambri_log.txt").find("Tambri stopping"), std::string::npos);
}

// A device pulling originals killed again and again while their copies are being made, then let
// finish: every original gets its thumbnail and display copy, and every file in the photo folder
// is one the library names.
TEST_F(KillTest, APullKilledWhileCopiesAreMadeEndsWithEveryCopyAndNoStrayFile) {
    constexpr int kOriginals = 24;
    constexpr const char* kNode = "0190f3a2-0000-7000-8000-00000000d0a1";
    test::AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.addDevice("account-1", "Killed", kNode);
    const auto original = std::make_shared<const std::string>(test::largeJpeg(4000, 3000));
    test::listOriginals(server, "account-1", kOriginals, original);
    fs::create_directories(data(0));
    const std::vector<std::string> pull{"pull",  data(0).string(), photos(0).string(), server.baseUrl(),
                                        token,   kNode,            std::to_string(kOriginals)};
    // A fresh device's first pass only fixes where it starts and the next waits for the relay's
    // interval; every start after it pulls at once.
    ASSERT_TRUE(runHostUntil(pull, output(0), library(0), "SELECT COUNT(*) FROM pull_cursors WHERE kind = 'photos'", 1))
        << readText(output(0));
    const std::string originals = "SELECT COUNT(*) FROM renditions WHERE kind = 'original'";
    int killed = 0;
    for (const int atLeast : {3, 9, 15, 21})
        killed += runHostUntil(pull, output(0), library(0), originals, atLeast) ? 1 : 0;
    EXPECT_GE(killed, 2) << readText(output(0));
    ASSERT_TRUE(runHost(pull, output(0))) << readText(output(0));

    expectSound(0, original.get());
    for (const char* kind : {"original-thumbnail", "original-display"})
        EXPECT_EQ(single(library(0), std::string("SELECT COUNT(DISTINCT photo_uuid) FROM renditions WHERE kind = '") +
                                         kind + "'"),
                  std::to_string(kOriginals))
            << kind;
    EXPECT_EQ(single(library(0), "SELECT COUNT(*) FROM renditions_to_derive"), "0");
    EXPECT_EQ(single(library(0), "SELECT COUNT(*) FROM pull_wanted"), "0") << "no want left for an original held";
    std::vector<std::string> named = rows(library(0), "SELECT path FROM renditions WHERE path != ''");
    std::sort(named.begin(), named.end());
    std::vector<std::string> onDisk;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(photos(0)))
        if (entry.is_regular_file() && entry.path().filename() != kFolderMarkerName)
            onDisk.push_back(entry.path().string());
    std::sort(onDisk.begin(), onDisk.end());
    EXPECT_EQ(onDisk, named);
}

}  // namespace
}  // namespace qz
