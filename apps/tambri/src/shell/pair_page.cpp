// The pair pages' texts follow the account, the sync state and level, the pairing attempt and the
// pair page model; any change of them is one `changed`.
#include "shell/pair_page.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVariantMap>

#include "link/core_opening.h"
#include "model/formats.h"
#include "pairing/pairing_reads.h"

namespace tambri {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
// Counted in graphemes, not in UTF-16 units or bytes; a paste of exactly 16 still passes.
constexpr qsizetype kLongestPastedCode = 16;

QString text(const std::string& value) { return QString::fromStdString(value); }
QString grouped(int64_t number) { return text(Formats::grouped(number)); }
QString bytes(int64_t count) { return text(Formats::bytes(count)); }

QVariantMap tile(const QString& caption, const QString& value, const QString& note) {
    return {{"caption", caption}, {"value", value}, {"note", note}};
}

// "—" for no time, "just now" within a minute, else the age.
QString pairedText(int64_t pairedAt, int64_t now) {
    // Zero and negative times both count as no time here, whereas lastSeenText tells them apart.
    if (pairedAt < 1)
        return "\u2014";
    // Times are in microseconds: an age of 59,999,999 reads "just now", 60,000,000 goes to
    // Formats::ago. A time ahead of now gives a negative age and so also reads "just now".
    return now - pairedAt < 60 * kMicrosPerSecond ? "just now" : text(Formats::ago(pairedAt, now));
}

// The order of the checks matters: a live device is "now" whatever its stored time says, zero
// means it was never seen, and a negative time leaves the text empty instead of being turned into
// a huge age.
QString lastSeenText(const AccountDevice& device, int64_t now) {
    if (device.live)
        return "now";
    if (device.lastSeenAt == 0)
        return "never";
    if (device.lastSeenAt < 0)
        return "";
    return now - device.lastSeenAt < 60 * kMicrosPerSecond ? "just now" : text(Formats::ago(device.lastSeenAt, now));
}

QString statusText(const AccountDevice& device, int64_t now) {
    if (device.live)
        return "connected";
    if (device.lastSeenAt == 0)
        return "never started";
    // The window is 90 seconds, longer than the minute of "just now": a device last seen 70
    // seconds ago is "just closed" here while lastSeenText already gives its age. A negative time
    // falls through to "offline".
    return now - device.lastSeenAt < 90 * kMicrosPerSecond ? "just closed" : "offline";
}

int graphemes(const QString& value) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    int count = 0;
    // toNextBoundary gives the position of the next boundary and -1 past the end, so empty text
    // counts 0, and a letter followed by a combining accent counts 1.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

}  // namespace

// The page keeps no copy of what it shows: its getters read the model at each call, so passing the
// model's signals on is enough to refresh the views. The model is held by reference and must
// outlive the page.
PairPage::PairPage(AppModel& model, QObject* parent) : QObject(parent), m_model(model) {
    for (auto signal : {&AppModel::accountChanged, &AppModel::serverLetterChanged, &AppModel::syncStateChanged,
                        &AppModel::syncLevelChanged, &AppModel::pairingChanged, &AppModel::refreshed,
                        &AppModel::keyringChanged})
        connect(&model, signal, this, &PairPage::changed);
    for (auto signal : {&PairModel::devicesChanged, &PairModel::holdingsChanged, &PairModel::photosChanged,
                        &PairModel::toArriveChanged, &PairModel::cameraChanged})
        connect(&model.pairPage(), signal, this, &PairPage::changed);
    // A pairing that succeeds empties the code.
    connect(&model, &AppModel::pairingChanged, this, &PairPage::codeChanged);
}

QString PairPage::serverPart() const {
    const std::string& letter = m_model.serverLetter();
    // The leading space lets the result be appended directly to an account name; any other letter,
    // or none, adds nothing.
    return letter == "S" ? " on staging" : letter == "D" ? " on the dev server" : "";
}

// The first condition that holds decides the sentence. Both unpaired cases come before the account
// is dereferenced below, and the locked keyring comes before the plain unpaired one, which would
// otherwise hide it.
QString PairPage::stateSaid() const {
    if (!paired() && !keyring().isEmpty())
        return "Not syncing \u2014 the keyring is locked or not running";
    if (!paired())
        return "Not paired \u2014 photos taken here stay on this computer";
    if (m_model.syncState() == SyncState::unauthorized)
        return "Not syncing \u2014 the server no longer accepts this computer. Pair it again.";
    if (m_model.syncState() == SyncState::otherAccount)
        return "Not syncing \u2014 this library belongs to another account";
    const std::string& account = *m_model.account();
    // Paired with an empty account name is a valid state: paired() asks only whether an account is
    // present.
    QString said = account.empty() ? "Paired" : "Paired as " + text(account);
    said += serverPart();
    const std::vector<AccountDevice>& devices = m_model.pairPage().devices();
    if (devices.empty())
        return said + " \u00b7 the server has not said which devices are connected";
    // The plural follows the total, not the connected count: 1 of 3 reads "1 of 3 devices
    // connected".
    return said + QString(" \u00b7 %1 of %2 ").arg(m_model.pairPage().connected()).arg(devices.size()) +
           (devices.size() == 1 ? "device connected" : "devices connected");
}

bool PairPage::stateWarns() const { return !paired() || !notice().isEmpty(); }

QString PairPage::notice() const {
    if (!paired())
        return "";
    // The same two sync states that stateSaid words as "Not syncing" for a paired computer; a
    // state added to one needs adding to the other, and stateWarns follows from this result.
    return m_model.syncState() == SyncState::unauthorized ? "unauthorized"
           : m_model.syncState() == SyncState::otherAccount ? "otherAccount"
                                                            : "";
}

QString PairPage::keyring() const {
    // Being paired wins over the keyring's state, so a non-empty result also implies that the
    // computer shows as unpaired.
    if (paired() || m_model.keyring() == KeyringState::open)
        return "";
    return "This computer is paired, but the desktop's keyring that holds its credentials is locked or not "
           "running: unlock it (in Passwords and Keys, or by logging in again) and come back to this window.";
}

QString PairPage::pairedAs() const {
    // No account and an account without a name both end up as "this account".
    const std::string account = m_model.account().value_or("");
    return (account.empty() ? QString("this account") : text(account)) + serverPart();
}

bool PairPage::working() const {
    return m_model.pairing() && m_model.pairing()->kind == AppModel::PairingState::Kind::working;
}

QString PairPage::failure() const {
    const auto& pairing = m_model.pairing();
    return pairing && pairing->kind == AppModel::PairingState::Kind::failed ? text(pairing->sentence) : QString();
}

void PairPage::setCode(const QString& code) {
    // Setting the same code again emits nothing, so a field bound both ways to the code does not
    // keep triggering itself.
    if (code.toStdString() == m_model.pairPage().code)
        return;
    m_model.pairPage().code = code.toStdString();
    emit codeChanged();
}

QString PairPage::deviceName() const { return text(tambri::deviceName()); }

void PairPage::chooseSyncLevel(int level) {
    // The level arrives as a plain int from the view, so it is checked against both ends of the
    // enum before the cast; a value outside is dropped without changing the model.
    if (level >= static_cast<int>(SyncLevel::ingest) && level <= static_cast<int>(SyncLevel::originals))
        m_model.chooseSyncLevel(static_cast<SyncLevel>(level));
}

QString PairPage::keeps() const {
    switch (m_model.syncLevel()) {
    case SyncLevel::ingest: return "Its own captures";
    case SyncLevel::library: return "Details only";
    case SyncLevel::thumbnails: return "Thumbnails";
    case SyncLevel::display: return "Viewing copies";
    case SyncLevel::originals: return "Originals";
    }
    return "";
}

QVariantList PairPage::figures() const {
    const PairModel& pair = m_model.pairPage();
    const auto held = [&](const char* kind) {
        const auto found = pair.holdings().kinds.find(kind);
        // A kind with no entry in the holdings counts as a default Held, so its tile is still
        // shown.
        return found == pair.holdings().kinds.end() ? Holdings::Held{} : found->second;
    };
    const Holdings::Held originals = held("original");
    const Holdings::Held displays = held("original-display");
    const Holdings::Held thumbnails = held("original-thumbnail");
    return {tile("In the account", grouped(pair.photos()), pair.photos() == 1 ? "photo" : "photos"),
            tile("Originals here", grouped(originals.files), bytes(originals.bytes + held("original-preview").bytes)),
            tile("Viewing copies here", grouped(displays.files), bytes(displays.bytes)),
            tile("Thumbnails here", grouped(thumbnails.files), bytes(thumbnails.bytes)),
            tile("Still to arrive", grouped(pair.toArrive()), "see Transfers")};
}

QVariantList PairPage::here() const {
    const PairModel& pair = m_model.pairPage();
    int64_t originalBytes = 0;
    // The same two kinds as in the "Originals here" tile, so both pages give the same size.
    for (const char* kind : {"original", "original-preview"})
        if (const auto found = pair.holdings().kinds.find(kind); found != pair.holdings().kinds.end())
            originalBytes += found->second.bytes;
    const QString camera = text(pair.camera());
    return {tile("Camera", camera.isEmpty() ? "None" : camera, camera.isEmpty() ? "plug one in over USB" : "plugged in"),
            tile("Photos", grouped(pair.photos()), bytes(originalBytes) + " of originals here")};
}

QString PairPage::devicesNote() const {
    if (deviceCount() == 0)
        return "";
    return QString("%1 connected of %2").arg(m_model.pairPage().connected()).arg(deviceCount());
}

QVariantList PairPage::deviceRows(const QDateTime& now) const {
    // Qt gives milliseconds and the device times are in microseconds. One value serves every row,
    // so all ages in the list are measured from the same moment.
    const int64_t nowMicros = now.toMSecsSinceEpoch() * 1000;
    const std::string& thisDevice = m_model.session().deviceId();
    QVariantList rows;
    for (const AccountDevice& device : m_model.pairPage().devices()) {
        const QString originals = grouped(device.heldOriginals) +
                                  (device.heldOriginals == 1 ? " original \u00b7 " : " originals \u00b7 ") +
                                  bytes(device.heldOriginalBytes);
        const QString displays =
            grouped(device.heldDisplays) + (device.heldDisplays == 1 ? " display copy" : " display copies");
        // Originals take precedence over display copies. A device with 5 originals and 20 display
        // copies shows only the originals here, and holdsHelp then names both; with one kind or
        // neither, holdsHelp stays empty.
        const QString holds = device.heldOriginals > 0  ? originals
                              : device.heldDisplays >= 1 ? displays
                                                         : QString("nothing yet");
        rows.append(QVariantMap{
            {"live", device.live},
            {"status", statusText(device, nowMicros)},
            {"name", text(device.name) +
                         (!thisDevice.empty() && thisDevice == device.deviceId ? "  (this computer)" : "")},
            {"platform", text(device.platform)},
            {"cameras", !device.live || !device.reportsCameras ? QString("\u2014")
                        : device.cameras.empty()                ? QString("none")
                                                                : text(device.cameras)},
            {"holds", holds},
            {"holdsLit", device.heldOriginals > 0 || device.heldDisplays > 0},
            {"holdsHelp", device.heldOriginals > 0 && device.heldDisplays > 0 ? originals + ", " + displays : ""},
            {"paired", pairedText(device.pairedAt, nowMicros)},
            {"lastSeen", lastSeenText(device, nowMicros)},
        });
    }
    return rows;
}

QString PairPage::claim() {
    // A second claim during a running attempt is ignored without a hint, so it cannot start
    // another pairing.
    if (working())
        return "";
    const QString trimmed = code().trimmed();
    if (trimmed.isEmpty())
        return "Enter the code from the website first.";
    const Pairing::Read read = Pairing::read(trimmed.toStdString());
    // A code that cannot be read stops here with the reader's own sentence, and the model is not
    // touched. Once pairing has started, its outcome is shown through working() and failure(), not
    // through this return value.
    if (!read.code)
        return text(read.failure);
    m_model.pair(*read.code);
    return "";
}

QString PairPage::paste() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString trimmed = (clipboard ? clipboard->text() : QString()).trimmed();
    // Checked after trimming, so a line break around a copied code does no harm, while a space
    // inside marks the clipboard as ordinary text.
    const bool blank = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); });
    if (trimmed.isEmpty() || blank || graphemes(trimmed) > kLongestPastedCode)
        return "The clipboard does not hold a pairing code. Copy it from the website's Pair page first.";
    // The code is only put in the field; pairing waits for claim(), which is also where its form
    // is checked.
    setCode(trimmed);
    return "";
}

bool PairPage::open(const QString& address) {
    const std::optional<QUrl> url = Pairing::webAddress(address);
    // Without an accepted address the desktop is not asked at all; false can also mean that the
    // desktop failed to open it.
    return url && QDesktopServices::openUrl(*url);
}

}  // namespace tambri
