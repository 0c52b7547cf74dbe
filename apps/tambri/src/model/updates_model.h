// The self-update state as the application model starts it: nothing checked, no release known, no
// photos counted. Until this build can verify and install its own releases it reads as not
// installed; the checking, downloading and installing come with the self-update.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace tambri {

class UpdatesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stage READ stageValue NOTIFY stageChanged)
    Q_PROPERTY(int photosDownloading READ photosDownloading NOTIFY photosDownloadingChanged)
    Q_PROPERTY(bool offered READ offered NOTIFY stageChanged)

public:
    enum class Stage { unchecked, notInstalled, ready };

    using QObject::QObject;
    Stage stage() const { return m_stage; }
    int64_t photosDownloading() const { return m_photosDownloading; }
    // Counts the photos still downloading; answers 0 until the library can be read.
    std::function<int64_t()> countDownloading = [] { return int64_t{0}; };

    // A newer release is known and waits to be taken: never, until this build can install one.
    bool offered() const { return false; }
    // Looks for a newer release: nothing to look for while this build cannot install one.
    Q_INVOKABLE void check() {}

    // Called once at start-up, before the core opens.
    void start() { setStage(Stage::notInstalled); }
    // On every refresh: while a release is ready to install, the photos it waits for.
    void reread() {
        if (m_stage != Stage::ready)
            return;
        if (const int64_t count = countDownloading(); count != m_photosDownloading) {
            m_photosDownloading = count;
            emit photosDownloadingChanged();
        }
    }

signals:
    void stageChanged();
    void photosDownloadingChanged();

private:
    int stageValue() const { return static_cast<int>(m_stage); }
    void setStage(Stage stage) {
        if (stage == m_stage)
            return;
        m_stage = stage;
        emit stageChanged();
    }
    Stage m_stage = Stage::unchecked;
    int64_t m_photosDownloading = 0;
};

}  // namespace tambri
