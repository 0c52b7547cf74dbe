// The import page model fed from the real core: a folder scanned, its source and objects read
// through the named queries, some imported, and the objects changed since the last listing patched
// in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/commands.h"
#include "model/app_model.h"
#include "support/event_loop.h"
#include "support/jpeg_files.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::turnUntil;

// Runs the import page's model against a real core over a temporary folder. The test sends a scan
// and later an import as commands, turns the event loop until the queried rows show each one's
// result, and hands those rows to the page itself through offer, load and patch. The listing
// number kept from the scan ties the two halves together: it is the mark from which the changed
// objects are asked for. The steps therefore have to stay in this order, with the source offered
// before its objects are loaded and the old listing kept before the import starts.
class ImportOnTheCore : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fs::create_directories(temp / "resources");
        // Named queries are read from this file, so it is put in place before the model is built
        // and started.
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, credentials);
        model->setSessionAtStart(SessionStart::last);
        model->setImportScanOnAttach(false);
        model->start(true, {});
        ASSERT_EQ(model->startupError(), "");
    }
    std::optional<ImportSourceRow> sourceRow(const std::string& id) {
        // A failed query reads as no rows, so a caller waiting on this simply looks again. The
        // vector from value_or is a value of its own, which the loop keeps alive.
        for (const Row& row : model->read().query("import_sources", {}).value_or(std::vector<Row>{}))
            if (ImportSourceRow::fromRow(row).source == id)
                return ImportSourceRow::fromRow(row);
        return std::nullopt;
    }
    std::vector<ImportObject> objects(const std::string& query, const std::vector<std::string>& arguments) {
        std::vector<ImportObject> out;
        for (const Row& row : model->read().query(query, arguments).value_or(std::vector<Row>{}))
            out.push_back(ImportObject::fromRow(row));
        return out;
    }
    // The kind is fixed to folder and the name is the last part of the path, so this suits rows of
    // folder sources.
    static ImportSource asShown(const ImportSourceRow& row) {
        return {row.source, ImportSource::Kind::folder, fs::path(row.path).filename().string(), row.state, row.scannedAt,
                row.objects, row.newPhotos, row.folders, row.listing};
    }
    // The pointer goes into the page's own list, so names are looked up again after a patch; null
    // when no object has the name.
    const ImportObject* named(const std::string& filename) {
        for (const ImportObject& object : model->imports().all())
            if (object.filename == filename)
                return &object;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the model goes before the stores it was given and
    // before the folder it works in.
    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<AppModel> model;
};

TEST_F(ImportOnTheCore, AScannedFolderLoadsAndImportedObjectsArePatchedInPlace) {
    const fs::path folder = temp / "Card";
    ASSERT_TRUE(test::writeJpeg(folder / "DCIM" / "100" / "IMG_0001.JPG"));
    ASSERT_TRUE(test::writeJpeg(folder / "DCIM" / "100" / "IMG_0002.JPG"));
    ASSERT_TRUE(test::writeJpeg(folder / "DCIM" / "101" / "IMG_0003.JPG"));
    // The raw file and the JPEG below share the stem DSC_0042, which makes five files on disk but
    // four photos.
    fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/raw-nikon.nef", folder / "DCIM" / "101" / "DSC_0042.NEF");
    fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/nikon.jpg", folder / "DCIM" / "101" / "DSC_0042.JPG");
    const std::string id = folder.string();

    ImportModel& page = model->imports();
    EXPECT_EQ(ImportSource{id}.holds(), "not read yet");
    Commands::scanFiles(id, false);
    // The row may not exist yet, so the first read guards the second one's dereference.
    ASSERT_TRUE(turnUntil([&] { return sourceRow(id) && sourceRow(id)->state == "done"; }));
    const ImportSourceRow scanned = *sourceRow(id);
    EXPECT_EQ(scanned.newPhotos, 4);
    EXPECT_EQ(scanned.folders, 2);
    EXPECT_EQ(asShown(scanned).holds(), std::to_string(scanned.objects) + " files in 2 folders");

    page.offer({asShown(scanned)});
    ASSERT_EQ(page.chosen(), id);
    page.load(objects("import_objects", {id}));
    ASSERT_EQ(page.all().size(), 4u);  // the raw file and its JPEG are one object
    const ImportObject* pair = named("DSC_0042.NEF");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->kind, "NEF + JPG");
    EXPECT_EQ(pair->pairFilename, "DSC_0042.JPG");
    EXPECT_EQ(page.inState(), (std::map<ImportState, int64_t>{{ImportState::newObject, 4}}));
    // The pair counts under its own kind, "NEF + JPG", which leaves the three plain JPEGs here.
    EXPECT_EQ(page.ofKind().at("JPG"), 3);
    EXPECT_EQ(page.countText(), "4 photos");

    // Two imported: the objects changed since the listing read come back and replace theirs.
    const std::vector<std::string> chosen = {named("IMG_0001.JPG")->key, named("IMG_0003.JPG")->key};
    // The second touch adds to the first, so the import would bring the two selected and not all
    // four new.
    page.touch(chosen[0], false);
    page.touch(chosen[1], false);
    EXPECT_EQ(page.wouldImport().count, 2);
    const std::vector<ImportObject> shownBefore = page.shown();
    ASSERT_NE(Commands::importFiles(id, chosen, false, "", false), 0u);
    ASSERT_TRUE(turnUntil([&] {
        // The wait reads the library itself, so it does not depend on what the page holds.
        const std::vector<ImportObject> all = objects("import_objects", {id});
        return std::count_if(all.begin(), all.end(), [](const ImportObject& o) { return o.state == ImportState::imported; }) == 2;
    }));
    // Asked from the listing before the import, the query leaves out the two objects the import
    // did not touch.
    const std::vector<ImportObject> changed = objects("import_objects_since", {id, scanned.listing});
    ASSERT_EQ(changed.size(), 2u);
    ASSERT_TRUE(page.patch(changed));
    EXPECT_EQ(page.inState(), (std::map<ImportState, int64_t>{{ImportState::newObject, 2}, {ImportState::imported, 2}}));
    EXPECT_EQ(named("IMG_0001.JPG")->state, ImportState::imported);
    EXPECT_EQ(page.row(chosen[1])->state, ImportState::imported);
    ASSERT_EQ(page.shown().size(), shownBefore.size());
    for (size_t i = 0; i < shownBefore.size(); ++i)
        EXPECT_EQ(page.shown()[i].key, shownBefore[i].key);  // in place
    EXPECT_TRUE(page.selected().empty());
    // With the selection empty the count falls back to every new object: four less the two
    // imported.
    EXPECT_EQ(page.wouldImport().count, 2);  // the two still new
    EXPECT_EQ(asShown(*sourceRow(id)).holds(), asShown(scanned).holds());
    EXPECT_EQ(sourceRow(id)->newPhotos, 2);
}

}  // namespace
}  // namespace tambri
