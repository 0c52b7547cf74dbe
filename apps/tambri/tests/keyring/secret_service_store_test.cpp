// The Secret Service store on a real gnome-keyring, on a private session bus: the program runs
// itself again under dbus-run-session, and each keyring test suite starts its own daemon in a temp
// home. Without a Secret Service on the bus nothing is kept and no code is claimed.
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
#include "support/event_loop.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPrivateBusVariable = "TAMBRI_PRIVATE_BUS";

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
        fs::create_directories(*home / "run");
        fs::permissions(*home / "run", fs::perms::owner_all);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home->path().string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((*home / "data").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((*home / "run").string()));
        daemon = std::make_unique<QProcess>();
        daemon->setProcessEnvironment(environment);
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        daemon->waitForStarted();
        daemon->write("keyring test password");
        daemon->closeWriteChannel();
        started = test::turnUntil([] { return SecretServiceStore().probe(); }, 15s);
    }
    static void TearDownTestSuite() {
        if (daemon) {
            daemon->terminate();
            daemon->waitForFinished(10'000);
        }
        daemon.reset();
        home.reset();
    }
    void SetUp() override {
        if (const std::string reason = skipReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(started) << "gnome-keyring-daemon did not come up on the private bus";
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
    test::turnFor(300ms);
    EXPECT_TRUE(server.requestsTo("/auth/pair-claim").empty());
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
