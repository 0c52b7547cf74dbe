// The Secret Service store on a real gnome-keyring, on a private session bus: the program runs
// itself again under dbus-run-session, and each keyring test suite starts its own daemon in a temp
// home. Without a Secret Service on the bus nothing is kept and no code is claimed; a locked or
// missing keyring keeps a library paired but not signed in, and the loopback account server hears
// the revocations that follow.
#define SECRET_API_SUBJECT_TO_CHANGE  // gnome-keyring's unlock without a prompt needs a session's secret
#include <libsecret/secret.h>  // before Qt: glib uses names that Qt defines as macros

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "pairing/network_exchange.h"
#include "pairing/secret_service_store.h"
#include "support/account_server.h"
#include "support/dev_server.h"
#include "support/event_loop.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPrivateBusVariable = "TAMBRI_PRIVATE_BUS";
constexpr const char* kKeyringPassword = "keyring test password";

// The item contract as another program would see it: our schema's name and two attributes.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = {"com.ostrabyn.tambri.Credentials",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

bool putItem(const std::string& account, const std::string& json) {
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, "test item",
                                                       json.c_str(), nullptr, &error, "service", "Tambri", "account",
                                                       account.c_str(), nullptr);
    if (error)
        g_error_free(error);
    return stored;
}

struct Item {
    std::string account;
    std::string label;
};

std::vector<Item> items() {
    GError* error = nullptr;
    GList* found = secret_password_search_sync(itemSchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "Tambri", nullptr);
    if (error)
        g_error_free(error);
    std::vector<Item> listed;
    for (GList* entry = found; entry; entry = entry->next) {
        auto* item = static_cast<SecretRetrievable*>(entry->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
        gchar* label = secret_retrievable_get_label(item);
        listed.push_back({account ? account : "", label ? label : ""});
        g_free(label);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    return listed;
}

// Locks the default keyring, or unlocks it with its password as logging in does (gnome-keyring's
// own interface: no prompt). A service of its own, so a daemon started since is the one asked.
bool lockKeyring(bool lock) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                                   &error)
                : nullptr;
    bool done = false;
    if (collection && lock) {
        GList* list = g_list_append(nullptr, collection);
        done = secret_service_lock_sync(service, list, nullptr, nullptr, &error) == 1;
        g_list_free(list);
    } else if (collection) {
        SecretValue* password = secret_value_new(kKeyringPassword, -1, "text/plain");
        GVariant* secret = secret_service_encode_dbus_secret(service, password);
        secret_value_unref(password);
        GVariant* answer = g_dbus_proxy_call_sync(
            G_DBUS_PROXY(service), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        done = answer != nullptr;
        if (answer)
            g_variant_unref(answer);
    }
    if (error)
        g_error_free(error);
    if (collection)
        g_object_unref(collection);
    if (service)
        g_object_unref(service);
    return done;
}

// Starts gnome-keyring in a home of its own with an unlocked login keyring as the default, and
// waits for it to answer on the bus; none when it did not.
std::unique_ptr<QProcess> startKeyring(const fs::path& home) {
    secret_service_disconnect();  // the shared service of the tests' helpers was another daemon's
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
    auto daemon = std::make_unique<QProcess>();
    daemon->setProcessEnvironment(environment);
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    daemon->waitForStarted();
    daemon->write(kKeyringPassword);
    daemon->closeWriteChannel();
    if (!test::turnUntil([] { return SecretServiceStore().probe(); }, 15s))
        return nullptr;
    return daemon;
}

void stopKeyring(std::unique_ptr<QProcess>& daemon) {
    if (daemon) {
        daemon->terminate();
        daemon->waitForFinished(10'000);
    }
    daemon.reset();
}

std::string skipReason() {
    if (!std::getenv(kPrivateBusVariable))
        return "dbus-run-session is not installed, so there is no private session bus";
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        return "gnome-keyring-daemon is not installed";
    return {};
}

// A gnome-keyring daemon of this suite's own, with an unlocked login keyring as the default.
class Keyring : public testing::Test {
protected:
    static void SetUpTestSuite() {
        test::ensureApplication();
        if (!skipReason().empty())
            return;
        home = std::make_unique<test::TempFolder>();
        daemon = startKeyring(home->path());
        started = daemon != nullptr;
    }
    static void TearDownTestSuite() {
        stopKeyring(daemon);
        home.reset();
    }
    void SetUp() override {
        if (const std::string reason = skipReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(started) << "gnome-keyring-daemon did not come up on the private bus";
        ASSERT_TRUE(lockKeyring(false));
        for (const Item& item : items())
            secret_password_clear_sync(itemSchema(), nullptr, nullptr, "service", "Tambri", "account",
                                       item.account.c_str(), nullptr);
    }

    static inline std::unique_ptr<test::TempFolder> home;
    static inline std::unique_ptr<QProcess> daemon;
    static inline bool started = false;
    SecretServiceStore store;
};

const Pairing::Stored kFirst{"token-1", "ana@example.com", "abc", "device-1"};
const Pairing::Stored kSecond{"token-2", "", "abc", "device-2"};

TEST_F(Keyring, SavingTwiceLeavesOneItemHoldingTheSecond) {
    const Library slot{"P", "abc"};
    ASSERT_TRUE(store.save(kFirst, slot));
    ASSERT_TRUE(store.save(kSecond, slot));
    EXPECT_EQ(store.load(slot), kSecond);
    const std::vector<Item> kept = items();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].account, "P/abc");
    EXPECT_EQ(kept[0].label, "Tambri P/abc");
    EXPECT_EQ(store.load(Library{"S", "abc"}), std::nullopt);  // another slot's item is another item
}

TEST_F(Keyring, AnUnheldLibraryIsNeitherSavedNorLoaded) {
    EXPECT_FALSE(store.save(kFirst, Library{"P", ""}));
    EXPECT_FALSE(store.save(kFirst, Library{}));
    EXPECT_EQ(store.load(Library{}), std::nullopt);
    EXPECT_TRUE(items().empty());
}

TEST_F(Keyring, ForgettingNothingIsTrue) {
    EXPECT_TRUE(store.forget(Library{"P", "nobody"}));
    EXPECT_TRUE(store.forget(Library{}));
    ASSERT_TRUE(store.save(kFirst, Library{"P", "abc"}));
    EXPECT_TRUE(store.forget(Library{"P", "abc"}));
    EXPECT_EQ(store.load(Library{"P", "abc"}), std::nullopt);
    EXPECT_TRUE(items().empty());
}

TEST_F(Keyring, ItemsLoadOnlyWithAllFourTextsAndAToken) {
    const struct {
        const char* json;
        bool loads;
    } cases[] = {
        {R"({"token":"t","email":"","accountId":"abc"})", false},  // no deviceId
        {R"({"token":"","email":"","accountId":"abc","deviceId":"d"})", false},
        {R"({"token":"t","email":null,"accountId":"abc","deviceId":"d"})", false},
        {R"({"token":"t","email":"","accountId":"abc","deviceId":7})", false},
        {R"(not json)", false},
        {R"({"token":"t","email":"e","accountId":"abc","deviceId":"d","more":[1]})", true},  // unknown keys ignored
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(putItem("P/abc", c.json)) << c.json;
        EXPECT_EQ(store.load(Library{"P", "abc"}).has_value(), c.loads) << c.json;
    }
    EXPECT_EQ(store.load(Library{"P", "abc"}), (Pairing::Stored{"t", "e", "abc", "d"}));
}

TEST_F(Keyring, ForgetUnnamedKeepsOnlyValidSlots) {
    for (const char* account : {"P/abc", "p/abc", "PS/abc", "P/", "P/a b"})
        ASSERT_TRUE(putItem(account, R"({"token":"t","email":"","accountId":"abc","deviceId":"d"})")) << account;
    ASSERT_EQ(items().size(), 5u);
    store.forgetUnnamed();
    const std::vector<Item> kept = items();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].account, "P/abc");
}

// A locked item is neither read nor removed, and the store says so rather than "nothing there";
// the service's own clearing would pass over it and report success.
TEST_F(Keyring, ALockedItemIsNeitherReadNorForgotten) {
    const Library slot{"P", "abc"};
    ASSERT_TRUE(store.save(kFirst, slot));
    ASSERT_TRUE(lockKeyring(true));
    EXPECT_EQ(store.state(slot), KeyringState::locked);
    EXPECT_EQ(store.state(Library{"P", "other"}), KeyringState::open);  // nothing there to read
    EXPECT_EQ(store.load(slot), std::nullopt);
    EXPECT_FALSE(store.forget(slot));
    EXPECT_FALSE(store.save(kSecond, slot));
    store.forgetUnnamed();
    ASSERT_EQ(items().size(), 1u);

    ASSERT_TRUE(lockKeyring(false));
    EXPECT_EQ(store.state(slot), KeyringState::open);
    EXPECT_EQ(store.load(slot), kFirst);
    EXPECT_TRUE(store.forget(slot));
    EXPECT_TRUE(items().empty());
}

// The application model on the real keyring and the core, paired on the loopback server as the
// development server: each test's own device of the account.
class KeyringModel : public Keyring {
protected:
    void SetUp() override {
        Keyring::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(test::devServer().running());
        account = testing::UnitTest::GetInstance()->current_test_info()->name();
        stored = {test::devServer().addDevice(account, "This computer", account + "-device"), "ana@example.com",
                  account, account + "-device"};
        slot = Library{"D", account};
        ASSERT_TRUE(store.save(stored, slot));
        defaults.setText("library", slot.slot());
        fs::create_directories(temp / "data" / "D" / account);
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
    }
    void start() {
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, store, std::make_shared<NetworkPairingExchange>());
        model->setSessionAtStart(SessionStart::last);
        model->setImportScanOnAttach(false);
        model->start(true, {});
        ASSERT_EQ(model->startupError(), "");
    }
    std::string revokePath() const { return "/auth/devices/" + stored.deviceId + "/revoke"; }
    std::string failure() const { return model->pairing() ? model->pairing()->sentence : "<none>"; }

    test::TempFolder temp;
    MemoryDefaults defaults;
    std::string account;
    Pairing::Stored stored;
    Library slot;
    std::unique_ptr<AppModel> model;
};

constexpr const char* kStillSignedIn = "The keyring would not remove this computer's credentials, so it is still "
                                       "signed in: unlock the desktop's keyring and sign out again.";

// Locked since the start, the keyring keeps its item: sign-out says so and keeps this computer
// paired, yet the token the core was given is revoked at the server. Unlocked, it signs out.
TEST_F(KeyringModel, SigningOutWithTheKeyringLockedSinceTheStart) {
    start();
    ASSERT_EQ(model->account(), "ana@example.com");
    ASSERT_TRUE(test::devServer().waitForRelay(stored.token, 20s));
    ASSERT_TRUE(lockKeyring(true));
    model->signOut();
    EXPECT_EQ(failure(), kStillSignedIn);
    EXPECT_EQ(model->account(), "ana@example.com");
    EXPECT_EQ(items().size(), 1u);
    ASSERT_TRUE(test::devServer().waitForRequestsTo(revokePath(), 1, 10s));
    EXPECT_EQ(test::devServer().requestsTo(revokePath())[0].token, stored.token);

    ASSERT_TRUE(lockKeyring(false));
    model->signOut();
    EXPECT_EQ(model->account(), std::nullopt);
    EXPECT_EQ(model->pairing(), std::nullopt);
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(test::devServer().waitForRequestsTo(revokePath(), 2, 10s));
}

// Locked at the start: the library stays the account's, not signed in, said once in the log; a
// sign-out then reads no token and sends nothing. Unlocked, reading again signs in normally.
TEST_F(KeyringModel, LockedAtTheStartThenUnlocked) {
    ASSERT_TRUE(lockKeyring(true));
    testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(model->keyring(), KeyringState::locked);
    EXPECT_EQ(model->account(), std::nullopt);
    EXPECT_EQ(model->serverLetter(), "D");
    EXPECT_EQ(model->session().databasePath(), (temp / "data" / "D" / account / "tambri_db.sqlite").string());
    model->readKeyringAgain();
    model->signOut();
    EXPECT_EQ(failure(), kStillSignedIn);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "tambri: the keyring is locked";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
    EXPECT_FALSE(test::devServer().relayConnected(stored.token));

    ASSERT_TRUE(lockKeyring(false));
    model->readKeyringAgain();
    EXPECT_EQ(model->keyring(), KeyringState::open);
    EXPECT_EQ(model->account(), "ana@example.com");
    EXPECT_TRUE(test::devServer().waitForRelay(stored.token, 20s));
    // The sign-out with no token at hand revoked nothing: the model joins what it started as it goes.
    model.reset();
    EXPECT_TRUE(test::devServer().requestsTo(revokePath()).empty());
}

// Pairing again once the keyring gives the stored token: the old device is revoked before the new
// code is claimed, and the item then holds the new device.
TEST_F(KeyringModel, PairingAgainRevokesTheStoredDeviceBeforeTheClaim) {
    ASSERT_TRUE(lockKeyring(true));
    start();
    ASSERT_EQ(model->keyring(), KeyringState::locked);
    ASSERT_TRUE(lockKeyring(false));  // as the probe's prompt would
    test::devServer().addPairCode("KMNPQR", account, "ana@example.com");
    model->pair({*Server::named("D"), "KMNPQR"});
    ASSERT_TRUE(test::turnUntil([&] { return model->account().has_value(); }, 20s)) << failure();
    const std::vector<qz::test::RecordedRequest> revokes = test::devServer().requestsTo(revokePath());
    const std::vector<qz::test::RecordedRequest> claims = test::devServer().requestsTo("/auth/pair-claim");
    ASSERT_EQ(revokes.size(), 1u);
    ASSERT_FALSE(claims.empty());
    EXPECT_LT(revokes[0].receivedAt, claims.back().receivedAt);
    EXPECT_EQ(revokes[0].token, stored.token);
    const std::optional<Pairing::Stored> now = store.load(slot);
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->deviceId, stored.deviceId);
    EXPECT_EQ(model->keyring(), KeyringState::open);
}

// No Secret Service at the start: the same, until one answers and the window is activated.
class KeyringLater : public KeyringModel {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }  // no daemon: the test starts one later
    static void TearDownTestSuite() {}
    void SetUp() override {
        if (const std::string reason = skipReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(test::devServer().running());
    }
    void TearDown() override { stopKeyring(later); }

    std::unique_ptr<QProcess> later;
    test::TempFolder laterHome;
};

TEST_F(KeyringLater, AMissingDaemonAtTheStartThenOneAnswers) {
    account = "later";
    stored = {test::devServer().addDevice(account, "This computer", "later-device"), "", account, "later-device"};
    slot = Library{"D", account};
    defaults.setText("library", slot.slot());
    fs::create_directories(temp / "data" / "D" / account);
    fs::create_directories(temp / "resources");
    fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
    testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(model->keyring(), KeyringState::unreachable);
    EXPECT_EQ(model->account(), std::nullopt);
    model->readKeyringAgain();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("tambri: the keyring is not answering"), std::string::npos) << said;
    EXPECT_EQ(said.find("keyring: could not reach the Secret Service"),
              said.rfind("keyring: could not reach the Secret Service"))
        << said;

    later = startKeyring(laterHome.path());
    ASSERT_NE(later, nullptr);
    ASSERT_TRUE(store.save(stored, slot));
    model->readKeyringAgain();
    EXPECT_EQ(model->keyring(), KeyringState::open);
    EXPECT_EQ(model->account(), "");
    EXPECT_TRUE(test::devServer().waitForRelay(stored.token, 20s));
}

// The bus has no Secret Service at all: nothing is kept, and pairing stops before the claim.
class NoKeyring : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!std::getenv(kPrivateBusVariable))
            GTEST_SKIP() << "dbus-run-session is not installed, so there is no private session bus";
        ASSERT_TRUE(server.start());
    }

    qz::test::AccountServer server;
    SecretServiceStore store;
};

TEST_F(NoKeyring, NothingIsKeptOrRead) {
    EXPECT_FALSE(store.probe());
    EXPECT_FALSE(store.save(kFirst, Library{"P", "abc"}));
    EXPECT_EQ(store.load(Library{"P", "abc"}), std::nullopt);
    EXPECT_FALSE(store.forget(Library{"P", "abc"}));
    store.forgetUnnamed();
}

TEST_F(NoKeyring, PairingFailsBeforeTheServerSeesAClaim) {
    server.addPairCode("ABCDEF", "acc-1", "ana@example.com");
    test::TempFolder temp;
    MemoryDefaults defaults;
    AppModel model(Session::Places{temp / "data", temp / "Pictures", temp / "resources"}, defaults, store,
                   std::make_shared<NetworkPairingExchange>());
    model.pair({Server("D", server.baseUrl(), server.baseUrl()), "ABCDEF"});
    ASSERT_TRUE(model.pairing().has_value());
    EXPECT_EQ(model.pairing()->sentence,
              "This computer has no keyring to keep the account's credentials, so it was not paired. Unlock or "
              "start the desktop's keyring and try again.");
    EXPECT_TRUE(server.requestsTo("/auth/pair-claim").empty());  // refused before anything was sent
}

}  // namespace
}  // namespace tambri

// Runs the tests on a private session bus: this program again, under dbus-run-session.
int main(int argc, char** argv) {
    if (!std::getenv(tambri::kPrivateBusVariable) && !QStandardPaths::findExecutable("dbus-run-session").isEmpty()) {
        std::error_code error;
        std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
        setenv(tambri::kPrivateBusVariable, "1", 1);
        std::vector<char*> command = {const_cast<char*>("dbus-run-session"),
                                      const_cast<char*>("--config-file=" TAMBRI_PRIVATE_BUS_CONFIG),
                                      const_cast<char*>("--"), self.data()};
        command.insert(command.end(), argv + 1, argv + argc);
        command.push_back(nullptr);
        execvp(command[0], command.data());
        unsetenv(tambri::kPrivateBusVariable);  // could not run it: the tests say why they skip
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
