// The application model's import side over the real core in a temp folder: a hand-fed volume
// source, a folder panel that answers with the folder the test names, every import query counted
// on its way to the read model, and the import requests recorded (see import_requests.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "support/import_requests.h"
#include "support/temp_folder.h"

namespace tambri::test {

// Cards handed in by the test; change() tells the watcher as a mount would.
class FakeVolumes : public VolumeSource {
public:
    std::vector<MountedCard> cards() override {
        std::lock_guard lock(m_lock);
        return m_cards;
    }
    void watch(std::function<void()> changed) override { m_changed = std::move(changed); }
    void set(std::vector<MountedCard> cards) {
        {
            std::lock_guard lock(m_lock);
            m_cards = std::move(cards);
        }
        if (m_changed)
            m_changed();
    }

private:
    std::mutex m_lock;  // guards m_cards, read on the watcher's thread
    std::vector<MountedCard> m_cards;
    std::function<void()> m_changed;
};

class FakeFolderPanel : public FolderChooser {
public:
    std::string answer;  // "" cancels
    std::vector<std::optional<std::string>> startedIn;
    void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) override {
        startedIn.push_back(start);
        if (!answer.empty())
            chosen(answer);
    }
};

class ImportFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Builds and starts the model (the virtual camera attached), with the scheduler given or Qt's.
    void start(bool scanOnAttach = true, Scheduler* scheduler = nullptr);

    // A folder of n JPEGs, and pairs raw + JPEG pairs, under temp/name/DCIM/100.
    std::string folder(const std::string& name, int jpegs, int pairs = 0);
    // The source's row as the library has it now.
    std::optional<ImportSourceRow> sourceRow(const std::string& id);
    // Waits until the source's reading is over.
    bool scanned(const std::string& id);
    std::vector<std::string> sourceIds() const;
    const ImportObject* named(const std::string& filename) const;
    std::string sql(const std::string& query) const;
    void write(const std::string& statement) const;
    size_t queries(const std::string& name) const;

    TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<ImportRequests> requests;
    FakeVolumes* volumes = nullptr;  // the model's
    FakeFolderPanel* panel = nullptr;  // the model's
    std::unique_ptr<AppModel> model;
    std::map<std::string, size_t> queried;
};

}  // namespace tambri::test
