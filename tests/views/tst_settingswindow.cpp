// The settings window inside the real root view with the real settings store and system
// manager, under a private X display and a private secret store: what each tab shows at
// start, saving through the window (read back by a fresh process), the proxy check against
// real proxies, the log tab, the Russian texts, and screenshots of every tab.
#include "app/resources.h"
#include "app/viewcontext.h"
#include "base/rundirectory.h"
#include "base/signalwiring.h"
#include "settings/appsettings.h"
#include "settings/keptcredentials.h"
#include "settings/secretstore.h"
#include "system/systemmanager.h"
#include "tests/support/settingsfile.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewsession.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJSValue>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// Object names of the tab buttons, in the order the tab bar shows them. shootAllTabs walks this
// array in step with its own array of file names, so index 1 is the common tab, 2 the proxy tab
// and 4 the OpenVPN tab, as the refusal tests also expect of settingsTabBar's currentIndex.
const char *const kTabs[] = {"tabLogs",      "tabCommon",  "tabProxy",
                             "tabFavorites", "tabOpenVPN", "tabSpeedTest"};

// Turns a combo box model into plain strings for windowTexts. A model written in QML can reach C++
// as a QJSValue inside the QVariant, so that case is unwrapped to an ordinary variant first. A
// model that is not a list yields an empty list.
QStringList listOf(const QVariant &value)
{
    QVariant plain = value;
    if (plain.userType() == qMetaTypeId<QJSValue>())
        plain = plain.value<QJSValue>().toVariant();
    return plain.toStringList();
}

// The settings of this test's home as a fresh process reads them through the store.
QMap<QString, QString> readBack()
{
    // What the store was given is in it.
    KeptCredentials::instance()->flush(20000);
    // Runs this same test binary with --read-back, so main takes its printReadBack branch in a
    // separate process. The values therefore come from what the settings file and secret store
    // hold, not from this process's memory.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read-back")});
    // Returns an empty map on a 30 s timeout; saveThroughWindow's QVERIFY(!stored.isEmpty()) turns
    // that into a failure.
    if (!child.waitForFinished(30000))
        return {};
    QMap<QString, QString> values;
    // Each output line is key=value. The split is at the first '=', so a value may itself hold
    // '=': "a=b=c" gives key "a" and value "b=c". Lines with no '=' or an empty key (eq of 0 or
    // -1) are skipped. The escaped newlines printReadBack wrote are turned back into real ones.
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString &line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1).replace("\\n", "\n"));
    }
    return values;
}

// Child side of readBack: prints one key=value line per setting, booleans as yes/no. Newlines in a
// value are written as the two characters backslash and n, so each value keeps to one line.
int printReadBack()
{
    auto out = [](const char *key, const QString &value) {
        std::printf("%s=%s\n", key, qPrintable(QString(value).replace('\n', "\\n")));
    };
    // The proxy fields are read raw from QSettings under their stored keys, while the password
    // comes from the secret store, so a test can tell where each one lives.
    QSettings settings;
    out("lang", AppSettings::lang());
    out("protocolType", AppSettings::protocolType());
    out("gatewayOption", AppSettings::gatewayOption());
    out("hasDns", AppSettings::hasDnsAddress() ? "yes" : "no");
    out("dns", AppSettings::dnsAddress());
    out("routingType", QString::number(AppSettings::routingType()));
    out("routingString", AppSettings::routingString());
    out("displayFavServers", AppSettings::displayFavServers() ? "yes" : "no");
    QStringList favs;
    for (const QVariant &id : AppSettings::favServers())
        favs << id.toString();
    out("favServers", favs.join(','));
    out("veilmorph", AppSettings::veilmorphEnabled() ? "yes" : "no");
    out("rememberCode", AppSettings::rememberCode() ? "yes" : "no");
    out("proxyEnabled", AppSettings::proxyEnabled() ? "yes" : "no");
    out("proxyType", settings.value("proxyType").toString());
    out("proxyHost", settings.value("proxyHost").toString());
    out("proxyPort", settings.value("proxyPort").toString());
    out("proxyLogin", settings.value("proxyLogin").toString());
    out("proxyPassword", SecretStore::lookup("proxyPassword"));
    // Prints the whole settings file text, so saveThroughWindow can check that the proxy password
    // never appears in it.
    out("settingsFile", QString::fromUtf8(fileText()));
    return 0;
}

// A web site that answers every request with a small page in capitals, as the check expects.
class CheckSite : public QTcpServer
{
public:
    // For each new connection, a request counts once a chunk holding the blank line that ends the
    // headers arrives. It is then answered with a fixed HTML page, and the socket is closed.
    CheckSite()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                                  "Connection: close\r\n\r\n<HTML><BODY>up</BODY></HTML>\n");
                    socket->disconnectFromHost();
                });
                // Sockets delete themselves once the peer or the server side disconnects, so the
                // server keeps no list of them.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Shared by every instance. proxyCheck sets it to 0 just before the check and expects 1 after
    // a check that succeeds and 0 after one that fails.
    static inline int requests = 0;
};

// Binds a listener to port 0 on localhost so the system picks a free port, and returns that
// number. The listener closes when the function returns, which leaves the port for the proxy
// program to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Polls until something accepts connections on the port. There are up to 100 tries, each a 100 ms
// connect wait plus a 50 ms pause, so at most about 15 s pass before it gives up and returns
// false.
bool waitForPort(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

// Records, when the views ask to clear the log, what the log view and the file hold.
class ClearProbe : public QObject
{
    Q_OBJECT
public:
    // The log view whose text is sampled when the signal arrives.
    QObject *view = nullptr;
    // Path of the log file; logTab reads its size itself after the clear.
    QString file;
    // Empty until cleared() runs. Afterwards it holds the view's text, or the marker "<empty>", so
    // an empty view can be told apart from a signal that never came.
    QString viewTextAtSignal;

public slots:
    // Connected to the root's clearLogs() signal, so it samples the view at the moment the signal
    // is emitted, not after the test's click returns.
    void cleared()
    {
        const QString text = view->property("text").toString();
        viewTextAtSignal = text.isEmpty() ? QStringLiteral("<empty>") : text;
    }
};

// Records each submitted code and the connection type shown at that moment.
class SubmitProbe : public QObject
{
    Q_OBJECT
public:
    // The connection type combo box, read at the moment of each submission.
    QObject *conProt = nullptr;
    // Every code submitted, in order, so a duplicate submission would show as a second entry.
    QStringList codes;
    // Stays -1 until the first submission. Later submissions overwrite it with the index shown at
    // that time.
    int indexAtSubmit = -1;

public slots:
    // Slot for the root's codeSubmited(QString) signal. It keeps the code and the combo box index
    // shown at that instant.
    void submitted(QString code)
    {
        codes << code;
        indexAtSubmit = conProt->property("currentIndex").toInt();
    }
};

// Qt Test runs the private slots in declaration order. init and cleanup wrap each test function,
// so every test starts from empty settings and ends with stop() checking the collected warnings.
class TestSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartShowsDefaults();
    void startShowsStoredValues();
    void rememberedCodeIsSubmittedFirst();
    void saveThroughWindow_data();
    void saveThroughWindow();
    void refusedValuesAreShown();
    void typedValuesSavedOrMarked_data();
    void typedValuesSavedOrMarked();
    void languageChoiceShowsLanguageInUse();
    void favouritesMoveBetweenLists();
    void proxySwitchGuardsFields();
    void proxyCheck_data();
    void proxyCheck();
    void logTab();
    void screenshotsEnglish();
    void russianTexts();

private:
    void start(bool russian = false);
    void stop();
    QObject *find(const char *name) const;
    QQuickItem *item(const char *name) const;
    QVariant prop(const char *name, const char *property) const;
    void click(const char *name, int settleMs = 20);
    void typeInto(const char *name, const QString &text);
    void openTab(const char *tab);
    void showWindow();
    void closeMessage();
    QString messageText() const;
    void setServers();
    void shoot(const QString &name);
    void shootTooltip(const QString &name);
    void shootAllTabs(const QString &language);
    QStringList windowTexts() const;

    // Installed only for the Russian runs and removed again in stop.
    std::unique_ptr<QTranslator> translator;
    // Owns the QML objects; root and window below point into it and are cleared when it goes.
    std::unique_ptr<QQmlApplicationEngine> engine;
    // The system manager that reads and clears the log file for the views.
    std::unique_ptr<SystemManager> system;
    // The settings store under test, built on root and the system manager.
    std::unique_ptr<AppSettings> store;
    // The root object of main.qml, borrowed from the engine.
    QObject *root = nullptr;
    // The settings window found under root, borrowed from the engine.
    QQuickWindow *window = nullptr;
    // Warnings and errors from Qt and QML collected during the current test, checked in stop.
    QStringList warnings;
    // Directory where screenshots are written as test artefacts.
    QString artefacts;
};

namespace {
TestSettingsWindow *current = nullptr;
// Handler that was in place before collectWarnings, to which every message is still passed.
QtMessageHandler previousHandler = nullptr;
// Points at the test object's warnings list once initTestCase has run; stays null until then, so
// nothing is collected before.
QStringList *collected = nullptr;

// Keeps the text of every message above info level and forwards all messages to the previous
// handler, so the usual test output is unchanged.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (collected && type != QtDebugMsg && type != QtInfoMsg)
        collected->append(text);
    previousHandler(type, context, text);
}
} // namespace

// Installs the handler once for the whole run. The artefact directory sits under the build
// directory named by TARNWICK_BINARY_DIR, and the run directory must exist before any log file is
// written there.
void TestSettingsWindow::initTestCase()
{
    current = this;
    collected = &warnings;
    previousHandler = qInstallMessageHandler(collectWarnings);
    artefacts = qEnvironmentVariable("TARNWICK_BINARY_DIR") + "/test-artefacts/settingswindow";
    QDir().mkpath(artefacts);
    QVERIFY(RunDirectory::ensure());
}

// Clears the stored settings, both secrets, the log file and the autostart entries. Each test then
// sees a first start unless it stores values itself, and nothing one test leaves behind shows up
// in the next.
void TestSettingsWindow::init()
{
    QSettings settings;
    settings.clear();
    settings.sync();
    for (const char *name : {"Code", "proxyPassword"})
        SecretStore::remove(QString::fromLatin1(name));
    QFile::remove(RunDirectory::filePath("tarnwick_openvpn.log"));
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart")
        .removeRecursively();
    // Warnings of the previous test were already checked in its stop, so only this test's warnings
    // are collected from here.
    warnings.clear();
}

// Runs after each test function, also after one that failed, so engine and store never outlive
// their test.
void TestSettingsWindow::cleanup()
{
    stop();
}

// Builds the views and the store in the order the application uses. With russian set, the
// translator is installed before main.qml loads, so the texts are translated as they are created.
void TestSettingsWindow::start(bool russian)
{
    if (russian) {
        translator = std::make_unique<QTranslator>();
        QVERIFY(
            translator->load(QStringLiteral("TarnwickVPN_ru"), QStringLiteral(":/translations")));
        QCoreApplication::installTranslator(translator.get());
    }
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    // The context properties must exist before main.qml is evaluated, because the QML uses them at
    // load.
    setViewContext(engine->rootContext());
    engine->load(QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
    QVERIFY(!engine->rootObjects().isEmpty());
    root = engine->rootObjects().first();
    // Made after root exists, since the wiring below connects the two by name.
    system = std::make_unique<SystemManager>();
    // The log rows the UI controller makes for the views.
    SignalWiring::connectAll(
        {{root, "getLogs()", system.get(), "readLogs()"},
         {root, "clearLogs()", system.get(), "clearLogs()"},
         {system.get(), "logsRecived(QVariant)", root, "updateLogs(QVariant)"}});
    // The store is given root and the system manager and pushes the stored values into the views.
    store = std::make_unique<AppSettings>(root, system.get());
    // The pushes go out once the secret store has answered.
    QTRY_VERIFY(KeptCredentials::instance()->isSettled());
    // Made after the store's pushes, which it then takes over.
    QVERIFY(!find("settWindow"));
    window = ViewSession::settingsWindowOf(root);
    QVERIFY(window);
}

// Tears down in reverse: first the store, while the root it was given still exists; then the
// window is hidden and the engine destroyed; then the system manager. Root and window are cleared
// so find() returns null afterwards.
void TestSettingsWindow::stop()
{
    store.reset();
    if (engine) {
        if (window)
            window->hide();
        engine.reset();
    }
    system.reset();
    root = nullptr;
    window = nullptr;
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    // Every name-based connection of the views and the store was made.
    for (const QString &warning : qAsConst(warnings)) {
        QVERIFY2(!warning.contains("No such signal") && !warning.contains("No such slot") &&
                     !warning.contains("no such slot") && !warning.contains("no such signal") &&
                     !warning.contains("ReferenceError") && !warning.contains("TypeError"),
                 qPrintable(warning));
    }
}

// Matches the root itself by object name, else searches all of root's descendants recursively.
// Returns null before start() or after stop().
QObject *TestSettingsWindow::find(const char *name) const
{
    if (!root)
        return nullptr;
    if (root->objectName() == QLatin1String(name))
        return root;
    return root->findChild<QObject *>(QString::fromLatin1(name));
}

// Null when the object is missing or is not a visual item.
QQuickItem *TestSettingsWindow::item(const char *name) const
{
    return qobject_cast<QQuickItem *>(find(name));
}

// Returns an invalid QVariant when the object is missing, which converts to false, 0 or an empty
// string.
QVariant TestSettingsWindow::prop(const char *name, const char *property) const
{
    QObject *object = find(name);
    return object ? object->property(property) : QVariant();
}

// Fails when the item is missing or hidden. The press goes to the centre of the item, mapped to
// scene coordinates and sent to the item's own window. A settleMs of 0 returns without handling
// any event, which proxyCheck needs to see the window before the check's answer arrives.
void TestSettingsWindow::click(const char *name, int settleMs)
{
    QQuickItem *target = item(name);
    QVERIFY2(target, name);
    QVERIFY2(target->isVisible(), name);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    if (settleMs > 0)
        QTest::qWait(settleMs);
}

// Replaces the field's content. The click gives focus, Ctrl+A and Delete remove what was there,
// then each character is sent as its own key press, with '\n' sent as Return so a typed newline
// acts like the Enter key.
void TestSettingsWindow::typeInto(const char *name, const QString &text)
{
    click(name);
    QVERIFY(item(name)->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Delete);
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\n'))
            QTest::keyClick(window, Qt::Key_Return);
        else
            QTest::keyClick(window, ch.toLatin1());
    }
}

// The extra 50 ms lets the tab's content appear before anything in it is clicked or read.
void TestSettingsWindow::openTab(const char *tab)
{
    click(tab);
    QTest::qWait(50);
}

// Waits until the window is actually exposed and asks for activation, so mouse and key events
// reach it.
void TestSettingsWindow::showWindow()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    QTest::qWait(50);
}

// The message box is the object in root's "message" property; an empty string means there is none.
QString TestSettingsWindow::messageText() const
{
    QObject *message = root->property("message").value<QObject *>();
    return message ? message->property("text").toString() : QString();
}

// Closes the message by invoking its QML close method by name; nothing happens when there is no
// message.
void TestSettingsWindow::closeMessage()
{
    QObject *message = root->property("message").value<QObject *>();
    if (message)
        QMetaObject::invokeMethod(message, "close");
    QTest::qWait(50);
}

// Servers as the controller sends them: they also fill the favourites tab's two lists.
void TestSettingsWindow::setServers()
{
    const QVariantMap data{
        {"allServers", QStringList{"Germany, Frankfurt", "Netherlands, Amsterdam",
                                   "Sweden, Stockholm", "United States of America, New York City"}},
        {"serversId", QVariantList{3, 7, 11, 17}},
        {"symbols", QStringList{"DE", "NL", "SE", "US"}},
        {"favServersId", QVariantList{17}},
        {"displayFavServers", false}};
    // Calls the root's QML function by name; the test fails if it does not exist.
    QVERIFY(QMetaObject::invokeMethod(root, "setServerList", Q_ARG(QVariant, data)));
}

// Waits 150 ms for rendering to finish, then renders the window's own content to an image saved as
// <name>.png in the artefact directory.
void TestSettingsWindow::shoot(const QString &name)
{
    QTest::qWait(150);
    const QImage image = window->grabWindow();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(artefacts + '/' + name + ".png"));
}

// The Veilmorph help shows its tooltip while the pointer rests on it.
void TestSettingsWindow::shootTooltip(const QString &name)
{
    QQuickItem *help = item("veilmorphHelp");
    QVERIFY(help);
    // Puts the pointer on the centre of the help item and waits until the tooltip reports itself
    // visible and its window is exposed.
    const QPointF centre = help->mapToScene(QPointF(help->width() / 2, help->height() / 2));
    QTest::mouseMove(window, centre.toPoint());
    QTRY_VERIFY(prop("veilmorphTip", "visible").toBool());
    auto *tip = qobject_cast<QQuickWindow *>(find("veilmorphTip"));
    QVERIFY(tip);
    QVERIFY(QTest::qWaitForWindowExposed(tip));
    // Gives the tooltip time to finish appearing before the screen is grabbed.
    QTest::qWait(300);
    // The tooltip is a window of its own: take the screen around both.
    const QRect area = window->frameGeometry().united(tip->geometry()).adjusted(-4, -4, 4, 4);
    const QPixmap shot =
        window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(artefacts + '/' + name + ".png"));
    // Moves the pointer to the window's bottom-left corner, away from the help item, and waits for
    // the tooltip to hide so the next screenshot shows none.
    QTest::mouseMove(window, QPoint(5, window->height() - 5));
    QTRY_VERIFY(!prop("veilmorphTip", "visible").toBool());
}

// Collects every non-empty string held in a text or placeholderText property of any object under
// the settings window. The choices of each combo box are added from its model.
QStringList TestSettingsWindow::windowTexts() const
{
    QStringList texts;
    const QList<QObject *> objects = window->findChildren<QObject *>();
    for (QObject *object : objects) {
        for (const char *property : {"text", "placeholderText"}) {
            const QVariant value = object->property(property);
            if (value.userType() == QMetaType::QString && !value.toString().isEmpty())
                texts << value.toString();
        }
        if (object->inherits("QQuickComboBox"))
            texts << listOf(object->property("model"));
    }
    return texts;
}

// After init nothing is stored, so every field must show the built-in default and no stored value.
void TestSettingsWindow::firstStartShowsDefaults()
{
    start();
    // Log tab
    QCOMPARE(prop("logsOutput", "text").toString(), QString());
    // Common tab
    QCOMPARE(prop("dnsIP", "text").toString(), QString());
    // Index 0 of the connection type is shown as "Auto", matching the "auto" the store reports
    // below.
    QCOMPARE(prop("conProt", "currentIndex").toInt(), 0);
    QCOMPARE(prop("conProt", "displayText").toString(), QStringLiteral("Auto"));
    QCOMPARE(prop("autostartSwitch", "checked").toBool(), false);
    QCOMPARE(prop("rememberSwitch", "checked").toBool(), false);
    QCOMPARE(prop("veilmorphSwitch", "checked").toBool(), false);
    QCOMPARE(prop("selectLang", "displayText").toString(), QStringLiteral("English"));
    QCOMPARE(prop("radioAtNone", "checked").toBool(), true);
    QCOMPARE(prop("gtOptions", "enabled").toBool(), true);
    // Proxy tab
    QCOMPARE(prop("proxyEnabled", "checked").toBool(), false);
    QCOMPARE(prop("proxyType", "displayText").toString(), QStringLiteral("HTTP"));
    QCOMPARE(prop("proxyHost", "text").toString(), QString());
    // The port field shows 1080 even though no port was stored.
    QCOMPARE(prop("proxyPort", "value").toInt(), 1080);
    QCOMPARE(prop("proxyLogin", "text").toString(), QString());
    QCOMPARE(prop("proxyPassword", "text").toString(), QString());
    // The proxy fields stay disabled while the proxy switch is off.
    QCOMPARE(prop("proxySettings", "enabled").toBool(), false);
    // Favourites tab
    QCOMPARE(prop("allServersRadio", "checked").toBool(), true);
    QCOMPARE(prop("favServersRadio", "checked").toBool(), false);
    // OpenVPN tab
    QCOMPARE(prop("routesType", "currentIndex").toInt(), 0);
    QCOMPARE(prop("routes", "text").toString(), QString());
    // The code window's boxes stay unticked and nothing was submitted.
    QCOMPARE(AppSettings::protocolType(), QStringLiteral("auto"));
    QCOMPARE(AppSettings::gatewayOption(), QStringLiteral("none"));
    // The settings window is not shown at start.
    QCOMPARE(window->isVisible(), false);
}

void TestSettingsWindow::startShowsStoredValues()
{
    {
        QSettings settings;
        // "pptp" must appear as index 3 of the connection type, the same mapping the "protocol:3"
        // row of saveThroughWindow checks in the other direction.
        settings.setValue("protocolType", "pptp");
        // The DNS key holds a space, as the store reads it.
        settings.setValue("DNS address", "123.222.156.126");
        settings.setValue("gatewayOption", "connect");
        settings.setValue("displayFavServers", true);
        // Routing type 1 is the "bypassing VPN" choice checked below.
        settings.setValue("routingType", 1);
        settings.setValue("routingString", "domain.com, 56.145.67.89/4");
        settings.setValue("veilmorphEnabled", true);
        settings.setValue("proxyEnabled", true);
        settings.setValue("proxyType", "Socks5");
        settings.setValue("proxyHost", "127.0.0.1");
        // Stored as a string; the port field must still show it as the number 1080.
        settings.setValue("proxyPort", "1080");
        settings.setValue("proxyLogin", "alice");
        // "ru" selects index 1 of the language choice even though no translator is installed here.
        settings.setValue("lang", "ru");
    }
    // The proxy password is only in the secret store, yet it must reach the password field.
    QVERIFY(SecretStore::store("proxyPassword", "s3cret"));
    const QString autostart =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
    QDir().mkpath(autostart);
    // An autostart entry in the user's autostart directory makes the autostart switch show as on.
    QFile entry(autostart + "/tarnwick-vpn.desktop");
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nName=Tarnwick VPN\n");
    entry.close();

    start();
    QCOMPARE(prop("conProt", "currentIndex").toInt(), 3);
    QCOMPARE(prop("dnsIP", "text").toString(), QStringLiteral("123.222.156.126"));
    QCOMPARE(prop("radioAtConnect", "checked").toBool(), true);
    QCOMPARE(prop("favServersRadio", "checked").toBool(), true);
    QCOMPARE(prop("routesType", "currentIndex").toInt(), 1);
    QCOMPARE(prop("routesType", "displayText").toString(), QStringLiteral("bypassing VPN"));
    QCOMPARE(prop("routes", "text").toString(), QStringLiteral("domain.com, 56.145.67.89/4"));
    QCOMPARE(prop("veilmorphSwitch", "checked").toBool(), true);
    QCOMPARE(prop("proxyEnabled", "checked").toBool(), true);
    QCOMPARE(prop("proxyType", "displayText").toString(), QStringLiteral("Socks5"));
    QCOMPARE(prop("proxyHost", "text").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(prop("proxyPort", "value").toInt(), 1080);
    QCOMPARE(prop("proxyLogin", "text").toString(), QStringLiteral("alice"));
    QCOMPARE(prop("proxyPassword", "text").toString(), QStringLiteral("s3cret"));
    QCOMPARE(prop("proxyPassword", "echoMode").toInt(), 2); // TextInput.Password
    QCOMPARE(prop("selectLang", "currentIndex").toInt(), 1);
    QCOMPARE(prop("autostartSwitch", "checked").toBool(), true);
    // The switch reported its change: the entry is still there.
    QVERIFY(QFileInfo::exists(autostart + "/tarnwick-vpn.desktop"));
}

void TestSettingsWindow::rememberedCodeIsSubmittedFirst()
{
    QSettings().setValue("rememberCode", true);
    QVERIFY(SecretStore::store("Code", "4455667788"));
    QSettings().setValue("protocolType", "tcp");

    // Repeats the steps of start() up to the window, without the system manager and store. The
    // window thus exists before the store pushes its values, the reverse of start().
    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    setViewContext(engine->rootContext());
    engine->load(QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
    QVERIFY(!engine->rootObjects().isEmpty());
    root = engine->rootObjects().first();
    // Made before the store's pushes, which then reach it directly.
    window = ViewSession::settingsWindowOf(root);
    QVERIFY(window);
    // The connection type the views showed when the code was submitted tells the order.
    SubmitProbe probe;
    probe.conProt = find("conProt");
    QVERIFY(
        QObject::connect(root, SIGNAL(codeSubmited(QString)), &probe, SLOT(submitted(QString))));
    system = std::make_unique<SystemManager>();
    store = std::make_unique<AppSettings>(root, system.get());
    QTRY_VERIFY(KeptCredentials::instance()->isSettled());

    // The remembered code is submitted exactly once, with the value from the secret store.
    QCOMPARE(probe.codes, QStringList{"4455667788"});
    // At the submission the views still showed index 0, so the code went out before the stored
    // "tcp" reached them. Once the store has settled, index 2 (TCP) is shown.
    QCOMPARE(probe.indexAtSubmit, 0);
    QCOMPARE(prop("conProt", "currentIndex").toInt(), 2);
    QCOMPARE(prop("rememberSwitch", "checked").toBool(), true);
    QCOMPARE(AppSettings::rememberCode(), true);
}

// Each row: what is stored before, what the user does in the window, then OK; a fresh
// process reads the settings back.
void TestSettingsWindow::saveThroughWindow_data()
{
    // An action is a kind followed by ':'-separated arguments, read by saveThroughWindow. The
    // expected map uses the key names printReadBack writes; keys left out of a row are not
    // compared.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariantMap>("expected");
    QTest::newRow("DNS valid") << "dns:123.222.156.126"
                               << QVariantMap{{"hasDns", "yes"}, {"dns", "123.222.156.126"}};
    QTest::newRow("DNS emptied") << "dns:" << QVariantMap{{"hasDns", "no"}, {"dns", ""}};
    QTest::newRow("DNS short form")
        << "dns:8.8" << QVariantMap{{"hasDns", "yes"}, {"dns", "1.1.1.1"}};
    // A typed text with letters and a semicolon, ended by Return, is not stored either; the
    // previous DNS server remains.
    QTest::newRow("DNS junk typed") << "dns:12.34.x;\n"
                                    << QVariantMap{{"hasDns", "yes"}, {"dns", "1.1.1.1"}};
    // With OK and nothing touched, the setup values stay and the unset ones take their defaults.
    // The favourites come from setServers (only id 17), and the display choice stays "no".
    QTest::newRow("no change") << "none"
                               << QVariantMap{{"hasDns", "yes"},       {"dns", "1.1.1.1"},
                                              {"protocolType", "udp"}, {"gatewayOption", "none"},
                                              {"lang", "en"},          {"proxyEnabled", "no"},
                                              {"favServers", "17"},    {"displayFavServers", "no"}};
    // Fields are enabled flag, type index, host, port, login and password. The password holds a
    // space and shell characters; saveThroughWindow rejoins everything after the sixth colon, so a
    // password may also contain ':'.
    QTest::newRow("proxy on, HTTP")
        << "proxy:1:0:127.0.0.1:3128:alice:pa ss $(x)"
        << QVariantMap{{"proxyEnabled", "yes"},    {"proxyType", "HTTP"},
                       {"proxyHost", "127.0.0.1"}, {"proxyPort", "3128"},
                       {"proxyLogin", "alice"},    {"proxyPassword", "pa ss $(x)"}};
    // Empty login and password are stored as empty strings.
    QTest::newRow("proxy on, Socks5")
        << "proxy:1:1:10.1.2.3:1080::"
        << QVariantMap{{"proxyEnabled", "yes"}, {"proxyType", "Socks5"}, {"proxyHost", "10.1.2.3"},
                       {"proxyPort", "1080"},   {"proxyLogin", ""},      {"proxyPassword", ""}};
    // With the switch left off, none of the given fields are stored: type, host, port, login and
    // password keep the values set up before the test.
    QTest::newRow("proxy off keeps the rest")
        << "proxy:0:1:10.9.9.9:9999:bob:other"
        << QVariantMap{{"proxyEnabled", "no"}, {"proxyType", "HTTP"},   {"proxyHost", "127.0.0.2"},
                       {"proxyPort", "8080"},  {"proxyLogin", "carol"}, {"proxyPassword", "old"}};
    // Port 0 with the switch on is refused, so the save stores neither the switch nor the new host
    // and port.
    QTest::newRow("proxy port 0 refused")
        << "proxy:1:0:127.0.0.1:0:alice:pw"
        << QVariantMap{{"proxyEnabled", "no"}, {"proxyHost", "127.0.0.2"}, {"proxyPort", "8080"}};
    // A host ending in a dot is refused; the previous host and password stay.
    QTest::newRow("proxy host incomplete")
        << "proxy:1:0:127.0.0.:3128:alice:pw"
        << QVariantMap{
               {"proxyEnabled", "no"}, {"proxyHost", "127.0.0.2"}, {"proxyPassword", "old"}};
    // The first available server, id 3, is added after the existing favourite 17, giving "17,3",
    // and the display switches to favourites.
    QTest::newRow("favourites") << "favourites"
                                << QVariantMap{{"favServers", "17,3"},
                                               {"displayFavServers", "yes"}};
    // Routing type 1 and the entries after it.
    QTest::newRow("routing") << "routing:1:domain.com, 10.0.0.0/8"
                             << QVariantMap{{"routingType", "1"},
                                            {"routingString", "domain.com, 10.0.0.0/8"}};
    // Combo box index 0 is stored as "auto", index 3 as "pptp".
    QTest::newRow("connection type auto") << "protocol:0" << QVariantMap{{"protocolType", "auto"}};
    QTest::newRow("connection type PPTP") << "protocol:3" << QVariantMap{{"protocolType", "pptp"}};
    // The argument is the object name of the radio button to click.
    QTest::newRow("kill switch at connect")
        << "gateway:radioAtConnect" << QVariantMap{{"gatewayOption", "connect"}};
    QTest::newRow("kill switch at start")
        << "gateway:radioAtStart" << QVariantMap{{"gatewayOption", "start"}};
    QTest::newRow("Veilmorph") << "veilmorph" << QVariantMap{{"veilmorph", "yes"}};
    // Index 1 of the language choice is stored as "ru".
    QTest::newRow("language Russian") << "lang:1" << QVariantMap{{"lang", "ru"}};
    QTest::newRow("remember") << "remember" << QVariantMap{{"rememberCode", "yes"}};
}

// Every row starts from the same stored values: one DNS server, UDP, and a proxy that is off but
// fully filled in, with its password in the secret store. A row that changes nothing can then be
// told from one that overwrites.
void TestSettingsWindow::saveThroughWindow()
{
    QFETCH(QString, action);
    QFETCH(QVariantMap, expected);
    {
        QSettings settings;
        settings.setValue("DNS address", "1.1.1.1");
        settings.setValue("protocolType", "udp");
        settings.setValue("proxyEnabled", false);
        settings.setValue("proxyType", "HTTP");
        settings.setValue("proxyHost", "127.0.0.2");
        settings.setValue("proxyPort", 8080);
        settings.setValue("proxyLogin", "carol");
    }
    QVERIFY(SecretStore::store("proxyPassword", "old"));
    start();
    setServers();
    showWindow();

    const QStringList parts = action.split(':');
    const QString kind = parts.first();
    if (kind == "dns") {
        openTab("tabCommon");
        // mid(4) drops "dns:", so the whole rest is typed, colons included.
        typeInto("dnsIP", action.mid(4));
    } else if (kind == "proxy") {
        openTab("tabProxy");
        // The switch is clicked only when its state differs from the row's "1" or "0", so a row
        // wanting it off leaves it untouched.
        if ((prop("proxyEnabled", "checked").toBool() ? "1" : "0") != parts[1])
            click("proxyEnabled");
        if (parts[1] == "1") {
            // The type and port are set as properties, so no popup or spin box interaction is
            // involved.
            find("proxyType")->setProperty("currentIndex", parts[2].toInt());
            typeInto("proxyHost", parts[3]);
            QObject *port = find("proxyPort");
            port->setProperty("value", parts[4].toInt());
            typeInto("proxyLogin", parts[5]);
            typeInto("proxyPassword", parts.mid(6).join(':'));
        } else {
            // Fields cannot be used while the switch is off; their texts do not matter.
            find("proxyHost")->setProperty("text", parts[3]);
        }
    } else if (kind == "favourites") {
        openTab("tabFavorites");
        click("favServersRadio");
        QQuickItem *allList = item("allList");
        // Index 0 of the available list is the server with id 3, the lowest id not already a
        // favourite.
        allList->setProperty("currentIndex", 0);
        click("toFavButton");
    } else if (kind == "routing") {
        openTab("tabOpenVPN");
        find("routesType")->setProperty("currentIndex", parts[1].toInt());
        typeInto("routes", parts.mid(2).join(':'));
    } else if (kind == "protocol") {
        openTab("tabCommon");
        find("conProt")->setProperty("currentIndex", parts[1].toInt());
    } else if (kind == "gateway") {
        openTab("tabCommon");
        click(parts[1].toLatin1().constData());
    } else if (kind == "veilmorph") {
        openTab("tabCommon");
        click("veilmorphSwitch");
    } else if (kind == "lang") {
        openTab("tabCommon");
        // Opens the language popup and waits for it. Down moves from English to Russian and Return
        // takes it.
        click("selectLang");
        QTest::qWait(200);
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(prop("selectLang", "currentIndex").toInt(), parts[1].toInt());
        // Picking a language tells at once that it takes effect after a restart.
        QTRY_COMPARE(messageText(),
                     QStringLiteral("Language change will appear after application restart."));
        // The message about the restart is closed, then the settings window is shown and activated
        // again before OK is clicked.
        closeMessage();
        showWindow();
    } else if (kind == "remember") {
        openTab("tabCommon");
        click("rememberSwitch");
        // The remember switch is stored at once when clicked, before OK.
        QCOMPARE(AppSettings::rememberCode(), true);
    }
    click("settingsOkButton");
    QTest::qWait(100);

    // A separate process reads the settings, so the check covers what reached the disk and the
    // secret store.
    const QMap<QString, QString> stored = readBack();
    QVERIFY(!stored.isEmpty());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(stored.value(it.key()), it.value().toString());
    // The proxy password lives in the secret store only.
    QVERIFY(!stored.value("settingsFile").contains("proxyPassword"));
    // An empty password is skipped, since an empty string is found in any text.
    if (!stored.value("proxyPassword").isEmpty())
        QVERIFY(!stored.value("settingsFile").contains(stored.value("proxyPassword")));
}

void TestSettingsWindow::refusedValuesAreShown()
{
    start();
    showWindow();
    openTab("tabCommon");
    // An address of only three parts, which the window refuses.
    typeInto("dnsIP", "10.0.0");
    openTab("tabProxy");
    click("proxyEnabled");
    typeInto("proxyHost", "127.0.0.1");
    // Port 0 with the proxy switch on, refused while the host itself is accepted.
    find("proxyPort")->setProperty("value", 0);
    click("settingsOkButton");
    // The window comes back on the tab of the first refused value, with the note.
    QTRY_VERIFY(window->isVisible());
    // The window comes back on index 2, the proxy tab.
    QCOMPARE(prop("settingsTabBar", "currentIndex").toInt(), 2);
    QCOMPARE(prop("refusedNote", "visible").toBool(), true);
    QCOMPARE(prop("dnsIP", "refused").toBool(), true);
    QCOMPARE(prop("proxyPort", "refused").toBool(), true);
    QCOMPARE(prop("proxyHost", "refused").toBool(), false);
    shoot("en-refused");
    // The save is refused as a whole: not even the accepted proxy host led to a stored
    // proxyEnabled key, and no DNS server was stored.
    QVERIFY(!AppSettings::hasDnsAddress());
    QVERIFY(!QSettings().contains("proxyEnabled"));

    // Corrected values are stored and the marks go.
    openTab("tabCommon");
    typeInto("dnsIP", "10.0.0.53");
    // The mark goes as soon as the field is corrected, before OK is clicked again.
    QCOMPARE(prop("dnsIP", "refused").toBool(), false);
    openTab("tabProxy");
    find("proxyPort")->setProperty("value", 3128);
    click("settingsOkButton");
    // An accepted save hides the window and the note.
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(prop("refusedNote", "visible").toBool(), false);
    QCOMPARE(AppSettings::dnsAddress(), QStringLiteral("10.0.0.53"));
    QCOMPARE(AppSettings::proxySettings().value("port").toInt(), 3128);
}

// A DNS server or routing entries typed into the window: stored when a session can use them,
// otherwise refused with the field marked and the stored value kept. A proxy that is off is
// not checked at all.
void TestSettingsWindow::typedValuesSavedOrMarked_data()
{
    // field selects the input, typed is its text, and saved tells whether OK should store it and
    // close the window.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saved");
    QTest::newRow("DNS: address") << "dns"
                                  << "203.0.113.53" << true;
    // A loopback resolver address is accepted.
    QTest::newRow("DNS: local resolver") << "dns"
                                         << "127.0.0.53" << true;
    // Each of these four is refused: a short form, a part with a leading zero, a multicast address
    // and the all-zero address.
    QTest::newRow("DNS: short form") << "dns"
                                     << "8.8" << false;
    QTest::newRow("DNS: leading zero") << "dns"
                                       << "010.1.1.1" << false;
    QTest::newRow("DNS: multicast") << "dns"
                                    << "224.0.0.251" << false;
    QTest::newRow("DNS: this network") << "dns"
                                       << "0.0.0.0" << false;
    QTest::newRow("routing: addresses, subnets, names")
        << "routes"
        << "123.222.156.126, 56.145.67.89/4, domain.com" << true;
    // Names whose labels start with an underscore are accepted.
    QTest::newRow("routing: a name with an underscore")
        << "routes"
        << "_sip._udp.example.org, _dmarc.example.org" << true;
    // IPv6 routes lead into the tunnel: with "bypassing VPN" chosen only.
    QTest::newRow("routing: IPv6, bypassing VPN") << "routesBypassing"
                                                  << "2001:db8::/32, 2001:db8::1" << true;
    QTest::newRow("routing: IPv6, all via VPN") << "routes"
                                                << "2001:db8::/32, 2001:db8::1" << false;
    // A blank inside one entry makes the whole list refused.
    QTest::newRow("routing: blank inside") << "routes"
                                           << "10.0.0.1 5, domain.com" << false;
    // A prefix length of 33 is beyond the 32 bits of an IPv4 address.
    QTest::newRow("routing: prefix too long") << "routes"
                                              << "10.0.0.0/33" << false;
    // typed is unused here: the host is emptied and the port set to 0 while the switch stays off,
    // and OK must still succeed.
    QTest::newRow("proxy off: empty host, port 0") << "proxyOff"
                                                   << "" << true;
}

// The DNS server and routing list stored first are what a refused entry must leave in place.
void TestSettingsWindow::typedValuesSavedOrMarked()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, saved);
    {
        QSettings settings;
        settings.setValue("DNS address", "192.0.2.53");
        settings.setValue("routingString", "192.0.2.1");
    }
    start();
    showWindow();
    // The field whose refused mark is read; the proxy case switches it to the port field.
    const char *name = field == QLatin1String("dns") ? "dnsIP" : "routes";
    // Tab index a refusal must bring back: 1 for the common tab, 4 for OpenVPN, 2 for the proxy
    // tab.
    int tab = 1;
    if (field == QLatin1String("dns")) {
        openTab("tabCommon");
        typeInto("dnsIP", typed);
        // The whole typed text reached the field, so a refusal comes from the check on OK, not
        // from keys being dropped.
        QCOMPARE(prop("dnsIP", "text").toString(), typed);
    } else if (field.startsWith(QLatin1String("routes"))) {
        tab = 4;
        openTab("tabOpenVPN");
        if (field == QLatin1String("routesBypassing"))
            find("routesType")->setProperty("currentIndex", 1);
        find("routes")->setProperty("text", typed);
    } else {
        tab = 2;
        name = "proxyPort";
        openTab("tabProxy");
        // The switch is off, as init left it.
        QCOMPARE(prop("proxyEnabled", "checked").toBool(), false);
        find("proxyHost")->setProperty("text", QString());
        find("proxyPort")->setProperty("value", 0);
    }
    click("settingsOkButton");
    QTest::qWait(100);
    // The window stays open, the note shows and the field is marked exactly when the value is
    // refused.
    QCOMPARE(window->isVisible(), !saved);
    QCOMPARE(prop("refusedNote", "visible").toBool(), !saved);
    QCOMPARE(prop(name, "refused").toBool(), !saved);
    if (!saved)
        QCOMPARE(prop("settingsTabBar", "currentIndex").toInt(), tab);
    if (field == QLatin1String("dns"))
        QCOMPARE(AppSettings::dnsAddress(), saved ? typed : QStringLiteral("192.0.2.53"));
    else if (field.startsWith(QLatin1String("routes")))
        QCOMPARE(AppSettings::routingString(), saved ? typed : QStringLiteral("192.0.2.1"));
    else
        QCOMPARE(QSettings().value("proxyEnabled").toString(), QStringLiteral("false"));
}

// The interface in Russian from the system's language, no "lang" stored: the choice shows
// "Russian", and OK without touching it keeps the interface Russian.
void TestSettingsWindow::languageChoiceShowsLanguageInUse()
{
    // The start language is set only around start(), so later tests see none. It stands for the
    // system's language; nothing for "lang" is stored.
    AppSettings::setStartLanguage(QStringLiteral("ru"));
    start(true);
    AppSettings::setStartLanguage(QString());
    QCOMPARE(prop("selectLang", "currentIndex").toInt(), 1);
    showWindow();
    click("settingsOkButton");
    QTRY_VERIFY(!window->isVisible());
    // OK stores the language that was shown, "ru", although the choice was never touched.
    QCOMPARE(AppSettings::lang(), QStringLiteral("ru"));
}

void TestSettingsWindow::favouritesMoveBetweenLists()
{
    start();
    setServers();
    showWindow();
    openTab("tabFavorites");
    // The two list models are reached through the favourites tab's properties.
    QObject *favTab = window->property("favTab").value<QObject *>();
    QObject *all = favTab->property("allServers").value<QObject *>();
    QObject *favs = favTab->property("favServers").value<QObject *>();
    // From setServers: three available servers and the favourite with id 17.
    QCOMPARE(all->property("count").toInt(), 3);
    QCOMPARE(favs->property("count").toInt(), 1);
    // Move every available server over; a further click does nothing.
    for (int i = 0; i < 3; ++i) {
        item("allList")->setProperty("currentIndex", 0);
        click("toFavButton");
    }
    QCOMPARE(all->property("count").toInt(), 0);
    QCOMPARE(favs->property("count").toInt(), 4);
    // With the available list empty, another click changes nothing.
    click("toFavButton");
    QCOMPARE(favs->property("count").toInt(), 4);
    // Back again by a click on the entry.
    QQuickItem *favList = item("favList");
    // Index 2 of 17, 3, 7, 11 is id 7. Moving it back leaves 17, 3, 11, the list stored by OK.
    favList->setProperty("currentIndex", 2);
    click("toAllButton");
    QCOMPARE(all->property("count").toInt(), 1);
    QCOMPARE(favs->property("count").toInt(), 3);
    click("settingsOkButton");
    QCOMPARE(AppSettings::favServers(), (QVariantList{17, 3, 11}));
}

void TestSettingsWindow::proxySwitchGuardsFields()
{
    start();
    showWindow();
    openTab("tabProxy");
    // While the switch is off, every proxy field and the check button are disabled.
    for (const char *name :
         {"proxyType", "proxyHost", "proxyPort", "proxyLogin", "proxyPassword", "checkProxy"})
        QVERIFY2(!item(name)->isEnabled(), name);
    click("proxyEnabled");
    for (const char *name :
         {"proxyType", "proxyHost", "proxyPort", "proxyLogin", "proxyPassword", "checkProxy"})
        QVERIFY2(item(name)->isEnabled(), name);
    // The host field takes only what can lead to an address.
    typeInto("proxyHost", "1a2.b3");
    QCOMPARE(prop("proxyHost", "text").toString(), QStringLiteral("12.3"));
}

void TestSettingsWindow::proxyCheck_data()
{
    // tinyproxy takes only a plain word as its password; microsocks takes any text.
    QTest::addColumn<QString>("kind");
    // secret is what the proxy program is started with; password is what is typed into the window.
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("password");
    // Whether the check is expected to reach the site through the proxy.
    QTest::addColumn<bool>("answered");
    QTest::newRow("HTTP proxy, right password") << "HTTP"
                                                << "Tw1ck3dPass"
                                                << "Tw1ck3dPass" << true;
    QTest::newRow("HTTP proxy, wrong password") << "HTTP"
                                                << "Tw1ck3dPass"
                                                << "Tw1ck3dPas" << false;
    // Spaces, quotes, a backslash and shell characters, passed to the program as a separate
    // argument with no shell in between.
    QTest::newRow("SOCKS5 proxy, right password") << "Socks5"
                                                  << "s3 cr\"et\\$(x)"
                                                  << "s3 cr\"et\\$(x)" << true;
    QTest::newRow("SOCKS5 proxy, wrong password") << "Socks5"
                                                  << "s3 cr\"et\\$(x)"
                                                  << "wrong" << false;
}

void TestSettingsWindow::proxyCheck()
{
    QFETCH(QString, kind);
    QFETCH(QString, secret);
    QFETCH(QString, password);
    QFETCH(bool, answered);
    // The HTTP rows use tinyproxy and the SOCKS5 rows microsocks. A row is skipped when its
    // program is not on the PATH.
    const QString program = kind == "HTTP" ? "tinyproxy" : "microsocks";
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP("the proxy program is not installed");

    // The check site listens on a free localhost port. Its URL is stored as proxyCheckSite, so the
    // check's request goes through the proxy to it.
    CheckSite site;
    QVERIFY(site.listen(QHostAddress::LocalHost));
    QSettings().setValue("proxyCheckSite",
                         QStringLiteral("http://127.0.0.1:%1/").arg(site.serverPort()));
    const quint16 port = freePort();
    QTemporaryDir dir;
    QProcess proxy;
    // The proxy's error output goes to the test output, while its standard output stays with the
    // QProcess.
    proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (kind == "HTTP") {
        QFile conf(dir.filePath("tinyproxy.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The configuration makes the proxy listen on localhost at the free port and require basic
        // authentication for user alice with the secret.
        conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 10\nMaxClients 5\n"
                                  "LogLevel Critical\nBasicAuth alice %2\n")
                       .arg(port)
                       .arg(secret)
                       .toUtf8());
        conf.close();
        // -d keeps tinyproxy in the foreground, so the QProcess keeps the process it can later
        // terminate; -c names the file.
        proxy.start("tinyproxy", {"-d", "-c", conf.fileName()});
    } else {
        // microsocks listens on localhost (-i) at the free port (-p) and accepts user alice (-u)
        // with the secret as password (-P).
        proxy.start("microsocks",
                    {"-i", "127.0.0.1", "-p", QString::number(port), "-u", "alice", "-P", secret});
    }
    QVERIFY(proxy.waitForStarted(5000));
    // The proxy must accept connections before the window's check can use it.
    QVERIFY(waitForPort(port));

    start();
    showWindow();
    openTab("tabProxy");
    click("proxyEnabled");
    find("proxyType")->setProperty("currentIndex", kind == "HTTP" ? 0 : 1);
    typeInto("proxyHost", "127.0.0.1");
    find("proxyPort")->setProperty("value", port);
    typeInto("proxyLogin", "alice");
    typeInto("proxyPassword", password);
    // Reset right before the click, so only requests caused by this check are counted.
    CheckSite::requests = 0;
    // No event is handled before the checks below: a refused login can be answered within
    // milliseconds, and the answer would unlock the window before it is looked at.
    click("checkProxy", 0);
    // While the check runs nothing in the window can be changed, and nothing starts twice.
    QCOMPARE(prop("settingsTabBar", "enabled").toBool(), false);
    QCOMPARE(prop("settingsOkButton", "enabled").toBool(), false);
    QCOMPARE(prop("checkProxy", "enabled").toBool(), false);
    // A second call of the check while the first one runs. The request count below then shows that
    // it did not start another check.
    QMetaObject::invokeMethod(root, "proxySettingsCheck",
                              Q_ARG(QVariant, QVariant::fromValue(find("proxyPackage"))));
    const QString expectedText =
        answered ? QStringLiteral("Proxy response.")
                 : QStringLiteral("Proxy settings incorrect or server not response.");
    // A check that fails may only end when a timeout runs out, so up to 30 s are allowed.
    QTRY_COMPARE_WITH_TIMEOUT(messageText(), expectedText, 30000);
    QTRY_COMPARE(prop("settingsTabBar", "enabled").toBool(), true);
    QCOMPARE(prop("settingsOkButton", "enabled").toBool(), true);
    // A successful check leaves the switch on; a failed one turns it off.
    QCOMPARE(prop("proxyEnabled", "checked").toBool(), answered);
    // One request per successful check, none when the proxy refused the login.
    QCOMPARE(CheckSite::requests, answered ? 1 : 0);
    // The check stores nothing.
    QVERIFY(!QSettings().contains("proxyEnabled"));
    // After pending secret writes are flushed, the typed password must still be absent from the
    // secret store.
    KeptCredentials::instance()->flush(20000);
    QCOMPARE(SecretStore::lookup("proxyPassword"), QString());
    closeMessage();

    // The proxy is asked to stop, and killed if it is still running after 5 s.
    proxy.terminate();
    if (!proxy.waitForFinished(5000)) {
        proxy.kill();
        proxy.waitForFinished(5000);
    }
}

void TestSettingsWindow::logTab()
{
    QFile log(RunDirectory::filePath("tarnwick_openvpn.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    // The first line ends with CR LF and the last with no newline. The view must show every line
    // ending in a plain "\n", with the CR removed and a final newline added.
    log.write("Mon Dec 14 10:00:01 2026 OpenVPN 2.6.14 x86_64-pc-linux-gnu\r\n"
              "Mon Dec 14 10:00:02 2026 TCP/UDP: Preserving recently used remote address\n"
              "Mon Dec 14 10:00:03 2026 Initialization Sequence Completed");
    log.close();
    const QString expected = "Mon Dec 14 10:00:01 2026 OpenVPN 2.6.14 x86_64-pc-linux-gnu\n"
                             "Mon Dec 14 10:00:02 2026 TCP/UDP: Preserving recently used remote "
                             "address\n"
                             "Mon Dec 14 10:00:03 2026 Initialization Sequence Completed\n";
    start();
    showWindow();
    openTab("tabLogs");
    // Nothing is read before Refresh is clicked.
    QCOMPARE(prop("logsOutput", "text").toString(), QString());
    click("logsRefresh");
    QCOMPARE(prop("logsOutput", "text").toString(), expected);

    click("logsCopy");
    // The clipboard text can change only after events are handled, so it is polled.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);

    // Clear empties the view first, then the back-end empties the file.
    ClearProbe probe;
    probe.view = find("logsOutput");
    probe.file = RunDirectory::filePath("tarnwick_openvpn.log");
    // Connected after the system manager's own clearLogs connection, so this slot runs after the
    // file was emptied.
    QVERIFY(QObject::connect(root, SIGNAL(clearLogs()), &probe, SLOT(cleared())));
    // The probe is connected after the system manager: it sees the file already emptied;
    // what matters is the view's text at the signal, which the window empties before it.
    click("logsClear");
    QCOMPARE(probe.viewTextAtSignal, QStringLiteral("<empty>"));
    QCOMPARE(prop("logsOutput", "text").toString(), QString());
    // The back end has emptied the file, not removed it.
    QCOMPARE(QFileInfo(probe.file).size(), 0);
    click("logsRefresh");
    // Reading the emptied file again gives an empty view.
    QCOMPARE(prop("logsOutput", "text").toString(), QString());
}

// Every tab with some values filled in, as a user sees it, saved as a test artefact.
void TestSettingsWindow::shootAllTabs(const QString &language)
{
    // Writes a short log and fills the two server lists so the logs and favourites tabs show
    // content.
    QFile log(RunDirectory::filePath("tarnwick_openvpn.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("2026-12-14 10:00:01 OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)]\n"
              "2026-12-14 10:00:02 TCP/UDP: Preserving recently used remote address: "
              "[AF_INET]203.0.113.10:1194\n"
              "2026-12-14 10:00:03 Initialization Sequence Completed\n");
    log.close();
    setServers();
    showWindow();
    openTab("tabLogs");
    click("logsRefresh");
    // File names in step with kTabs: "<language>-logs", "<language>-common" and so on.
    const char *names[] = {"logs", "common", "proxy", "favourites", "openvpn", "speedtest"};
    for (int i = 0; i < 6; ++i) {
        openTab(kTabs[i]);
        // The common tab gets a DNS server before its screenshot.
        if (i == 1)
            find("dnsIP")->setProperty("text", "8.8.8.8");
        if (i == 2) {
            // Clicked only when off, so the fields are enabled in either state the caller left.
            if (!prop("proxyEnabled", "checked").toBool())
                click("proxyEnabled");
            typeInto("proxyHost", "203.0.113.25");
            find("proxyPort")->setProperty("value", 3128);
            typeInto("proxyLogin", "alice");
            typeInto("proxyPassword", "Tw1ck3dPass");
        }
        shoot(QStringLiteral("%1-%2").arg(language, names[i]));
        // The tooltip is shot only on the common tab, where its help item lives.
        if (i == 1)
            shootTooltip(QStringLiteral("%1-common-tooltip").arg(language));
    }
}

void TestSettingsWindow::screenshotsEnglish()
{
    start();
    shootAllTabs("en");
}

void TestSettingsWindow::russianTexts()
{
    start(true);
    setServers();
    showWindow();
    // Collected once, with the window shown and the servers set, so the lists and every tab's
    // texts are there.
    const QStringList texts = windowTexts();
    const QStringList expected = {
        // The frame
        "История",
        "Общее",
        "Прокси",
        "Избранные сервера",
        "OpenVPN",
        "Тест скорости",
        "ОК",
        // The common tab
        "DNS адрес:",
        "Тип подключения:",
        "Auto",
        "OpenVPN UDP(низкий пинг)",
        "OpenVPN TCP(совместимость)",
        "PPTP",
        "Автозапуск:",
        "Запомнить:",
        "Veilmorph:",
        "Язык интерфейса:",
        "Английский",
        "Русский",
        "Отключение основного шлюза:",
        "При входе в программу",
        "При подключении к серверу",
        "Никогда",
        // The proxy tab
        "Включить прокси",
        "Тип:",
        "Хост:",
        "Порт:",
        "Логин:",
        "Пароль:",
        "HTTP",
        "Socks5",
        "Проверить прокси",
        // The favourites tab
        "Доступные сервера:",
        "Избранные сервера:",
        "Отображать сервера:",
        "Все доступные",
        "Избранные",
        "Изменения вступят в силу после перезагрузки приложения.",
        // The OpenVPN tab
        "Настройки маршрутизации OpenVPN",
        "Направлять все соединения",
        "через VPN",
        "в обход VPN",
        "кроме:",
        "Введите список IP адресов и доменнов через запятую. \nПример: 123.222.156.126, "
        "56.145.67.89/4, domain.com",
        // The log tab
        "Обновить",
        "Очистить",
        "Скопировать",
        // The Veilmorph tooltip
        "Рекомендуется использовать при фильтрации трафика интернет-провайдером, например, в "
        "Китае.\nПозволяет обойти запрет на использование VPN с помощью дополнительного "
        "шифрования\nвсего трафика (включая заголовки). Поддерживается только для "
        "TCP-соединений OpenVPN\n(в том числе в автоматическом режиме) может немного увеличить "
        "загрузку процессора.\nОпция «Veilmorph» всегда используется при подключении к серверам "
        "в Китае.\nВыберете VPN-сервер, к которому вы хотите подключиться.",
    };
    // A missing translation fails with the expected text as message.
    for (const QString &text : expected)
        QVERIFY2(texts.contains(text), qPrintable(text));
    // The proxy type is sent as "HTTP" or "Socks5" in every language.
    openTab("tabProxy");
    click("proxyEnabled");
    find("proxyType")->setProperty("currentIndex", 1);
    // prepareProxyData fills proxyPackage from the proxy tab's fields. With index 1 chosen, the
    // type sent must be "Socks5" although the interface is in Russian.
    QMetaObject::invokeMethod(window->property("proxyTab").value<QObject *>(), "prepareProxyData");
    QCOMPARE(prop("proxyPackage", "type").toString(), QStringLiteral("Socks5"));
    // The switch goes back off; shootAllTabs turns it on again itself.
    click("proxyEnabled");

    shootAllTabs("ru");
}

int main(int argc, char *argv[])
{
    // The child started by readBack only needs a core application. It takes the same organisation
    // and application names so QSettings opens the same file, prints the values and exits.
    if (argc > 1 && qstrcmp(argv[1], "--read-back") == 0) {
        QCoreApplication app(argc, argv);
        TestSupport::setClientNames();
        return printReadBack();
    }
    TestSupport::requireLauncher();
    // The resources must be registered before main.qml and the translations are loaded from them.
    initTarnwickResources();
    // The compiled-in qt.conf is empty: the plug-ins come from Qt's installation.
    QCoreApplication::setLibraryPaths({QStringLiteral(TARNWICK_QT_PLUGIN_DIR)});
    QApplication app(argc, argv);
    // Windows are hidden and destroyed between tests; the application must not quit when the last
    // one goes.
    QApplication::setQuitOnLastWindowClosed(false);
    TestSupport::setClientNames();
    TestSettingsWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingswindow.moc"
