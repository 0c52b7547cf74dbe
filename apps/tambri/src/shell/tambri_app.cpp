#include "shell/tambri_app.h"

#include <QDir>
#include <QApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/home.h"
#include "shell/pair_page.h"
#include "shell/single_instance.h"
#include "pairing/network_exchange.h"
#include "pairing/secret_service_store.h"
#include "shell/flow_layout.h"
#include "shell/folder_panel.h"
#include "shell/mount_watch.h"
#include "shell/histogram_plot.h"
#include "shell/keyed_list.h"
#include "shell/keys.h"
#include "shell/pictures.h"
#include "shell/scroll_help.h"
#include "shell/start_task.h"
#include "shell/symbols.h"
#include "shell/tooltip_place.h"
#include "model/settings_bindings.h"
#include "model/updates_row_reader.h"

namespace tambri {

namespace {

constexpr const char* kGeometryKey = "mainWindow";
constexpr int kImportThumbnailPixels = 352;  // the longer side of an import object's thumbnail

int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP (the desktop's session or the terminal ending) quit as the menu does,
// through the event loop.
void quitOnSignals(QCoreApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// The singletons of the views, registered once per process and answering the objects of the
// application being loaded (tests load one after another).
struct Singletons {
    AppModel* model = nullptr;
    Theme* theme = nullptr;
    ShellFacts* facts = nullptr;
    FormatsObject* formats = nullptr;
    CommandsObject* commands = nullptr;
    ChoicesObject* choices = nullptr;
    PairPage* pairPage = nullptr;
};
Singletons current;

template <typename Type>
void registerSingleton(const char* name, Type* Singletons::*field) {
    qmlRegisterSingletonType<Type>("Tambri", 1, 0, name, [field](QQmlEngine*, QJSEngine*) -> QObject* {
        QObject* object = current.*field;
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    });
}

void registerTypes(const Singletons& singletons) {
    current = singletons;
    static const bool registered = [] {
        registerSingleton("App", &Singletons::model);
        registerSingleton("Theme", &Singletons::theme);
        registerSingleton("Shell", &Singletons::facts);
        registerSingleton("Formats", &Singletons::formats);
        registerSingleton("Commands", &Singletons::commands);
        registerSingleton("Choices", &Singletons::choices);
        registerSingleton("PairPage", &Singletons::pairPage);
        qmlRegisterType<HistogramPlot>("Tambri", 1, 0, "HistogramPlot");
        qmlRegisterType<KeyedList>("Tambri", 1, 0, "KeyedList");
        qmlRegisterType<FlowLayout>("Tambri", 1, 0, "FlowLayout");
        qmlRegisterType<SettingsBindings>("Tambri", 1, 0, "SettingsBindings");
        qmlRegisterType<UpdatesRowReader>("Tambri", 1, 0, "UpdatesRowReader");
        return true;
    }();
    (void)registered;
}

#ifdef TAMBRI_DEV_BUILD
// Development builds only: TAMBRI_TEST_HOLD_START_MS holds a start that long (a minute at most)
// before its window loads, as a loaded machine may, so that a test can start another meanwhile.
void holdBeforeWindow() {
    const int ms = std::min(qEnvironmentVariableIntValue("TAMBRI_TEST_HOLD_START_MS"), 60000);
    if (ms <= 0)
        return;
    std::fprintf(stderr, "Tambri: held before the window loads\n");
    QThread::msleep(static_cast<unsigned long>(ms));
}

// And TAMBRI_TEST_HOLD_END_MS holds an ending program that long (a minute at most) once its windows
// have gone and before its core closes, as a large import's close may.
void holdBeforeTheCoreCloses() {
    const int ms = std::min(qEnvironmentVariableIntValue("TAMBRI_TEST_HOLD_END_MS"), 60000);
    if (ms <= 0)
        return;
    std::fprintf(stderr, "Tambri: held before the core closes\n");
    QThread::msleep(static_cast<unsigned long>(ms));
}
#endif

}  // namespace

TambriApp::TambriApp(Setup setup, QObject* parent) : QObject(parent), m_setup(std::move(setup)) {
    m_model = std::make_unique<AppModel>(m_setup.places, *m_setup.defaults, *m_setup.credentials, m_setup.exchange);
    m_theme = std::make_unique<Theme>(m_setup.bus);
    m_facts = std::make_unique<ShellFacts>();
    m_formats = std::make_unique<FormatsObject>();
    m_commands = std::make_unique<CommandsObject>(*m_model);
    m_choices = std::make_unique<ChoicesObject>(*m_setup.defaults);
    m_pairPage = std::make_unique<PairPage>(*m_model);
    connect(m_model.get(), &AppModel::applyAppearance, m_theme.get(), &Theme::force);
    m_model->setVolumeSource(std::make_unique<MountInfoSource>());
    m_model->makesPicture = [](const QByteArray& bytes) { return !Pictures::image(bytes, kImportThumbnailPixels).isNull(); };
    connect(m_facts.get(), &ShellFacts::aboutRequested, this, &TambriApp::openAbout);
    // The pictures follow the core's word on the photo folder, not what stands at its path.
    connect(&m_model->camera(), &CameraModel::folderChanged, m_facts.get(), &ShellFacts::followPhotoFolder);
    // Whoever asks for the quit (Ctrl+Q, the menu, the quit question, a signal, the update
    // installer), the model sees it go by and the windows go at once.
    connect(m_model.get(), &AppModel::quittingBegan, this, &TambriApp::letWindowsGo);
    // However the loop ends (a quit, a signal, the update installer), the core closes once it has.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &TambriApp::shutdown);
}

TambriApp::~TambriApp() {
    m_ending = true;  // the windows destroyed below are not a user's close
    if (current.model == m_model.get())
        current = {};
    delete m_about;
    putTooltipAway();  // shown again since the shutdown, perhaps
    m_engine.reset();  // the views go before the models they bind to
    shutdown();
}

bool TambriApp::load() {
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath("qrc:/qt/qml");
    m_engine->addImageProvider("symbol", new SymbolProvider);
    m_engine->addImageProvider("pictures", new Pictures::Provider);
    TooltipPlace::install(*m_engine);
    registerTypes({m_model.get(), m_theme.get(), m_facts.get(), m_formats.get(), m_commands.get(), m_choices.get(),
                   m_pairPage.get()});
    m_engine->load(QUrl("qrc:/qt/qml/Tambri/Main.qml"));
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_main = qobject_cast<QQuickWindow*>(m_engine->rootObjects().front());
    if (!m_main)
        return false;
    m_model->setFolderChooser(std::make_unique<DialogFolderChooser>(m_main, "ImportFolderPanel", "Add a folder", "Add",
                                                                    m_setup.defaults));
    m_model->setPhotoFolderChooser(std::make_unique<DialogFolderChooser>(m_main, "PhotoFolderPanel", "Photo folder",
                                                                         "Choose", m_setup.defaults));
    m_photoPanel = std::make_unique<PhotoFilePanel>(*m_model, m_main, m_setup.defaults);
    Keys::setWindow(m_main);
    Keys::install([](uint16_t code, const std::string& characters) {
        return current.model && current.model->key(code, characters);
    });
    ScrollHelp::install();
    // Never once the program is ending: a window shown would stand in front of nothing.
    const auto forward = [this] {
        if (m_ending)
            return;
        m_main->show();
        m_main->raise();
        m_main->requestActivate();
    };
    connect(m_model.get(), &AppModel::bringWindowForward, m_main, forward);
    // A new notice brings the main window forward, once per notice.
    connect(m_model.get(), &AppModel::noticeChanged, m_main, [this, forward] {
        const std::string id = m_model->notice() ? m_model->notice()->id() : std::string();
        if (!id.empty() && id != m_noticeShown)
            forward();
        m_noticeShown = id;
    });
    // Hidden also as the window is destroyed, when it is a QWindow only: read it as one.
    QWindow* window = m_main;
    connect(m_main, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible) {
            saveGeometry(*window);
            windowWent();
        }
    });
    // A keyring that could not be read is read again as the user comes back to the window.
    connect(m_main, &QWindow::activeChanged, this, [this] {
        if (m_main->isActive())
            m_model->readKeyringAgain();
    });
    restoreGeometry();
    m_main->show();
    QTimer::singleShot(0, this, &TambriApp::startTask);
    return true;
}

void TambriApp::openAbout() {
    if (m_ending)
        return;
    if (!m_about) {
        QQmlComponent component(m_engine.get(), QUrl("qrc:/qt/qml/Tambri/AboutWindow.qml"));
        m_about = qobject_cast<QQuickWindow*>(component.create());
        if (!m_about)
            return;
        QQmlEngine::setObjectOwnership(m_about, QQmlEngine::CppOwnership);
        m_about->QObject::setParent(this);
        connect(m_about, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                windowWent();
        });
    }
    m_about->show();
    m_about->raise();
    m_about->requestActivate();
}

void TambriApp::startTask() {
    if (m_started)
        return;
    m_started = true;
    const StartArguments start = startArguments(m_setup.arguments, m_setup.cwd);
    m_model->start(start.virtualCamera, start.photos);
    emit startTaskDone(m_model->session().isOpen());
}

void TambriApp::startedAgain(const QStringList& arguments, const QString& cwd) {
    std::fprintf(stderr, "Tambri: started again - this window comes forward\n");
    if (m_main) {
        m_main->show();
        m_main->raise();
        m_main->requestActivate();
    }
    // A library another program had is opened now that it may be free: as a new start would.
    m_model->startAgain();
    std::vector<std::string> given{m_setup.arguments.empty() ? std::string("tambri") : m_setup.arguments.front()};
    for (const QString& argument : arguments)
        given.push_back(argument.toStdString());
    const StartArguments start = startArguments(given, std::filesystem::path(cwd.toStdString()));
    if (start.photos.empty())
        return;
    // A start whose library is still not open is told so and ends failed: its photos are not
    // taken, or they would arrive twice once the user starts it again and the library opens. The
    // window says so, beside why the library is not open.
    if (!m_model->session().isOpen())
        m_model->refuseHandedPhotos(start.photos);
    else
        m_model->addPhotos(start.photos);
}

void TambriApp::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    letWindowsGo();
#ifdef TAMBRI_DEV_BUILD
    holdBeforeTheCoreCloses();
#endif
    // What the core still finishes (the renditions it was given) it finishes without a window.
    m_model->session().close();
}

void TambriApp::letWindowsGo() {
    if (m_ending)
        return;
    m_ending = true;
    emit ending();
    putTooltipAway();
    // Hiding the main window remembers its place.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            window->hide();
}

// Qt's own quit at the last window is a posted event that any window shown before it is delivered
// takes back (a notice bringing the main window forward, say), and the program then runs on with
// no window or with the closed one back. So the program ends here by itself, by a queued call
// that nothing takes back.
void TambriApp::windowWent() {
    if (m_ending || (m_main && m_main->isVisible()) || (m_about && m_about->isVisible()))
        return;
    m_model->beginQuitting();
    QMetaObject::invokeMethod(this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// The views' tooltips are one popup of the engine's, which keeps the item it was last shown for as
// its parent, hidden or not, and reads that item's width whenever its own size changes. The items
// go before the engine as the program ends, in no order of ours: a tooltip still on one as it goes
// can print a TypeError on the way out. Before anything goes the tooltip is closed and has no item.
void TambriApp::putTooltipAway() {
    if (!m_engine)
        return;
    for (QObject* child : m_engine->children()) {
        if (!child->inherits("QQuickToolTip"))
            continue;
        QMetaObject::invokeMethod(child, "close");
        child->setProperty("parent", QVariant::fromValue<QQuickItem*>(nullptr));
    }
}

void TambriApp::restoreGeometry() {
    const QStringList parts = QString::fromStdString(m_setup.defaults->text(kGeometryKey)).split(',');
    if (parts.size() != 4)
        return;
    const QRect rect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    if (rect.width() < m_main->minimumWidth() || rect.height() < m_main->minimumHeight())
        return;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(rect)) {
            m_main->setGeometry(rect);
            return;
        }
}

void TambriApp::saveGeometry(const QWindow& window) {
    const QRect rect = window.geometry();
    m_setup.defaults->setText(kGeometryKey, QString("%1,%2,%3,%4")
                                                .arg(rect.x())
                                                .arg(rect.y())
                                                .arg(rect.width())
                                                .arg(rect.height())
                                                .toStdString());
}

int TambriApp::run(int argc, char** argv) {
    // A widget application, for the file dialog that takes several photos where the desktop offers
    // none of its own; the windows are Qt Quick's.
    QApplication application(argc, argv);
    QGuiApplication::setApplicationName("Tambri");
    QGuiApplication::setApplicationDisplayName("Tambri");
    QQuickStyle::setStyle("Fusion");
    // Credentials live in the desktop's Secret Service, never anywhere else.
    SecretServiceStore credentials;
    std::error_code error;
    Setup setup{Home::places(), &Home::defaults(), &credentials, std::make_shared<NetworkPairingExchange>(),
                std::vector<std::string>(argv, argv + argc), std::filesystem::current_path(error),
                QDBusConnection::sessionBus()};
    // One running program per library: a later start hands its command line over and ends.
    std::optional<SingleInstance> instance;
    if (setup.places.data) {
        instance.emplace(QString::fromStdString(setup.places.data->string()));
        if (!instance->claim()) {
            QStringList arguments;
            for (int i = 1; i < argc; ++i)
                arguments.append(QString::fromLocal8Bit(argv[i]));
            switch (instance->handOver(arguments, QString::fromStdString(setup.cwd.string()))) {
            case SingleInstance::HandOver::taken:
                return 0;
            case SingleInstance::HandOver::coreNotOpen:
                std::fprintf(stderr, "Tambri is already running for this library, but could not open it - its window "
                                     "says why\n");
                return 1;
            case SingleInstance::HandOver::unanswered:
                std::fprintf(stderr, "Tambri is already running for this library and did not answer\n");
                return 1;
            case SingleInstance::HandOver::stillEnding:
                std::fprintf(stderr, "Tambri is still ending and has not let go of this library - start it again "
                                     "once it has\n");
                return 1;
            case SingleInstance::HandOver::claimed:
                break;  // it ended before taking the command line: this start runs
            }
        }
    }
    // From here SIGINT and SIGTERM quit through the event loop; a start that is handing over ends at once.
    quitOnSignals(application);
#ifdef TAMBRI_DEV_BUILD
    holdBeforeWindow();
#endif
    TambriApp app(std::move(setup));
    if (instance) {
        // Later starts are answered once the start task has run; each is told whether the library is
        // open once the window has taken it (and tried the library again).
        QObject::connect(&*instance, &SingleInstance::startedAgain, &app, &TambriApp::startedAgain);
        QObject::connect(&app, &TambriApp::startTaskDone, &*instance,
                         [&instance, &app] { instance->answer([&app] { return app.model().session().isOpen(); }); });
        // From the moment the program starts to end, a later start is told so and waits for the library.
        QObject::connect(&app, &TambriApp::ending, &*instance, &SingleInstance::end);
    }
    if (!app.load())
        return 1;
    return QGuiApplication::exec();
}

int TambriApp::selfCheck(int argc, char** argv) {
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // Nothing of the user's is read or written: every XDG folder, and the photo folder, is the
    // temporary one's (a runtime folder too, when the session names none).
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        if (qstrcmp(name, "XDG_RUNTIME_DIR") == 0 && qEnvironmentVariableIsSet(name))
            continue;
        const QString path = folder.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("Tambri");
    QQuickStyle::setStyle("Fusion");
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::error_code error;
    Session::Places places = Home::places();
    places.photos = std::filesystem::path(QFile::encodeName(folder.filePath(QStringLiteral("Pictures/Tambri"))).toStdString());
    Setup setup{std::move(places), &defaults, &credentials, std::make_shared<NetworkPairingExchange>(),
                {argc > 0 ? argv[0] : "tambri", "--virtual-camera"}, std::filesystem::current_path(error), std::nullopt};
    TambriApp app(std::move(setup));
    if (!app.load())
        return 1;
    // The start task runs on the next turn, then this.
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        status = app.started() && app.model().session().isOpen() && app.model().startupError().empty() ? 0 : 1;
        QCoreApplication::quit();
    });
    QGuiApplication::exec();
    app.shutdown();
    return status;
}

}  // namespace tambri
