// The import fixture's model, folders and reads.
#include "support/import_fixture.h"


#include "support/event_loop.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"

namespace tambri::test {

namespace fs = std::filesystem;

// The recorder goes in before start() builds a model, so whatever the model sends from its first
// moment passes through it. The query file is copied to temp/resources because start() names that
// folder as one of the session's places.
void ImportFixture::SetUp() {
    ensureApplication();
    fs::create_directories(temp / "resources");
    fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql", fs::copy_options::overwrite_existing);
    requests = std::make_unique<ImportRequests>();
}

// The model is destroyed while the recorder is still installed, so a request sent on its way out
// is still recorded; only then does the core's sender come back.
void ImportFixture::TearDown() {
    model.reset();
    requests.reset();
}

// The model owns the volume source and the panel; `volumes` and `panel` are borrowed pointers,
// good only while this model lives. Sources, query hook and settings are set before
// model->start(), so they already hold for what it does first. A failed ASSERT returns from
// start() only, and the calling test goes on.
void ImportFixture::start(bool scanOnAttach, Scheduler* scheduler) {
    model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"}, defaults,
                                       credentials, nullptr, scheduler);
    auto ownVolumes = std::make_unique<FakeVolumes>();
    volumes = ownVolumes.get();
    model->setVolumeSource(std::move(ownVolumes));
    auto ownPanel = std::make_unique<FakeFolderPanel>();
    panel = ownPanel.get();
    model->setFolderChooser(std::move(ownPanel));
    // Counted before the query runs, so one that fails counts too.
    model->importQuery = [this](const std::string& name, const std::vector<std::string>& arguments) {
        ++queried[name];
        return model->read().query(name, arguments);
    };
    model->setSessionAtStart(SessionStart::last);
    model->setImportScanOnAttach(scanOnAttach);
    model->start(true, {});
    ASSERT_EQ(model->startupError(), "");
}

// folder("a", 2, 1) writes IMG_1001.JPG, IMG_1002.JPG and the pair DSC_2001.NEF and DSC_2001.JPG,
// and returns temp/a, not the inner 100.
std::string ImportFixture::folder(const std::string& name, int jpegs, int pairs) {
    const fs::path at = temp / name / "DCIM" / "100";
    for (int i = 1; i <= jpegs; ++i)
        EXPECT_TRUE(writeJpeg(at / ("IMG_" + std::to_string(1000 + i) + ".JPG")));
    // copy_file makes no folders, so the pairs rely on the one the JPEG loop made.
    for (int i = 1; i <= pairs; ++i) {
        const std::string stem = "DSC_" + std::to_string(2000 + i);
        fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/raw-nikon.nef", at / (stem + ".NEF"));
        fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/nikon.jpg", at / (stem + ".JPG"));
    }
    return (temp / name).string();
}

// Queries again at each call; a failed query looks the same as a source without a row.
std::optional<ImportSourceRow> ImportFixture::sourceRow(const std::string& id) {
    for (const Row& row : model->read().query("import_sources", {}).value_or(std::vector<Row>{}))
        if (ImportSourceRow::fromRow(row).source == id)
            return ImportSourceRow::fromRow(row);
    return std::nullopt;
}

// No row or an empty state means the reading has not begun. Whatever state follows "scanning" ends
// the wait, so a test that needs a certain outcome checks the row afterwards.
bool ImportFixture::scanned(const std::string& id) {
    return turnUntil([&] {
        const std::optional<ImportSourceRow> row = sourceRow(id);
        return row && !row->state.empty() && row->state != "scanning";
    });
}

std::vector<std::string> ImportFixture::sourceIds() const {
    std::vector<std::string> ids;
    for (const ImportSource& source : model->imports().sources())
        ids.push_back(source.id);
    return ids;
}

// The first match over all sources, null when there is none. The pointer leads into the model's
// own objects, so don't keep it across a change of them.
const ImportObject* ImportFixture::named(const std::string& filename) const {
    for (const ImportObject& object : model->imports().all())
        if (object.filename == filename)
            return &object;
    return nullptr;
}

// Reads the database file directly, past the read model, so it adds nothing to `queried`.
std::string ImportFixture::sql(const std::string& query) const {
    return firstText(model->session().databasePath(), query);
}

void ImportFixture::write(const std::string& statement) const {
    EXPECT_TRUE(writeLibrary(model->session().databasePath(), statement)) << statement;
}

size_t ImportFixture::queries(const std::string& name) const {
    const auto found = queried.find(name);
    return found == queried.end() ? 0 : found->second;
}

}  // namespace tambri::test
