// The real root view with the real back-end: every name-based connection of the controller
// must be made, and the controller's answers to a second instance's messages.
#include "app/resources.h"
#include "app/viewcontext.h"
#include "app/windowmanager.h"
#include "base/signalwiring.h"
#include "settings/appsettings.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QStringList connectFailures;
QtMessageHandler previousHandler = nullptr;

void collectConnectFailures(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const bool wiring = context.category && qstrcmp(context.category, "tarnwick.wiring") == 0;
    if ((wiring && type >= QtWarningMsg) || msg.contains(QLatin1String("QObject::connect")))
        connectFailures << msg;
    previousHandler(type, context, msg);
}

// Runs a local event loop while `action` runs; true when something ended the loop early.
bool endsEventLoop(const std::function<void()> &action)
{
    QEventLoop loop;
    bool timedOut = false;
    QTimer::singleShot(0, &loop, action);
    QTimer::singleShot(1000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    return !timedOut;
}

} // namespace

class WiringTest : public QObject
{
    Q_OBJECT
private slots:
    void realViewIsWiredCompletely();
    void failedRowsAreReported_data();
    void failedRowsAreReported();
    void interProcessAction_data();
    void interProcessAction();
};

void WiringTest::realViewIsWiredCompletely()
{
    connectFailures.clear();
    previousHandler = qInstallMessageHandler(collectConnectFailures);

    auto *windowManager = new WindowManager(nullptr);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(TARNWICK_QT_QML_DIR));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/mainQml/main.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    auto *context = new QQmlContext(engine.rootContext());
    setViewContext(context);
    QObject *root = component.create(context);
    QVERIFY2(root, qPrintable(component.errorString()));
    windowManager->setup(root, &engine);
    QTest::qWait(200);

    qInstallMessageHandler(previousHandler);
    QVERIFY2(connectFailures.isEmpty(), qPrintable(connectFailures.join(QLatin1Char('\n'))));
    // The order and support links get the service's web site from the settings.
    QCOMPARE(root->property("webSite").toString(), AppSettings::webSite());
    QVERIFY(!AppSettings::webSite().isEmpty());

    // The controller's installation report reaches the installation window.
    // The window is made when the report comes.
    QVERIFY(!root->findChild<QQuickWindow *>(QStringLiteral("installerInfo")));
    emit windowManager->installOpenVPNInfo(2, QStringLiteral("Setting up openvpn"));
    auto *installer = root->findChild<QQuickWindow *>(QStringLiteral("installerInfo"));
    QVERIFY(installer);
    QTRY_VERIFY(installer->isVisible());
    QCOMPARE(installer->property("result").toInt(), 2);
    // Hidden again while the engine lives: no event for it is left to the later functions.
    installer->hide();
    QTRY_VERIFY(!installer->isVisible());
    QCoreApplication::processEvents();
}

void WiringTest::failedRowsAreReported_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("connects");

    QTest::newRow("fits") << QByteArray("objectNameChanged(QString)") << QByteArray("start()")
                          << true;
    QTest::newRow("fits, written loosely") << QByteArray(" objectNameChanged( const QString & )")
                                           << QByteArray("deleteLater( )") << true;
    QTest::newRow("no such signal")
        << QByteArray("nameChanged(QString)") << QByteArray("deleteLater()") << false;
    QTest::newRow("no such slot") << QByteArray("destroyed()") << QByteArray("vanish()") << false;
    QTest::newRow("arguments do not fit")
        << QByteArray("objectNameChanged(QString)") << QByteArray("start(int)") << false;
}

void WiringTest::failedRowsAreReported()
{
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, method);
    QFETCH(bool, connects);

    QObject sender;
    QTimer receiver;
    if (!connects)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
    QCOMPARE(SignalWiring::connect({&sender, signal.constData(), &receiver, method.constData()}),
             connects);
    const QVector<SignalWiring::Row> rows{{&sender, "destroyed()", &receiver, "deleteLater()"},
                                          {nullptr, "destroyed()", &receiver, "deleteLater()"}};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("object missing")));
    QCOMPARE(SignalWiring::connectAll(rows), 1);
}

void WiringTest::interProcessAction_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("quits");
    QTest::addColumn<int>("shows");

    QTest::newRow("Show") << "Show" << false << 1;
    QTest::newRow("exit") << "exit" << false << 0;
    QTest::newRow("show") << "show" << false << 0;
    QTest::newRow("Exit with blank") << "Exit " << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    // Last: once the application is told to quit, no later event loop of this process runs.
    QTest::newRow("Exit") << "Exit" << true << 0;
}

void WiringTest::interProcessAction()
{
    QFETCH(QString, message);
    QFETCH(bool, quits);
    QFETCH(int, shows);

    WindowManager windowManager;
    QSignalSpy showWindow(&windowManager, &WindowManager::showWindow);
    QCOMPARE(endsEventLoop([&] { windowManager.interProcessAction(message); }), quits);
    QCOMPARE(showWindow.count(), shows);
}

int main(int argc, char **argv)
{
    TestSupport::requireLauncher();
    // No display and no OpenGL: the offscreen platform with Qt Quick's software renderer.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    useQtInstallationPaths();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestSupport::setClientNames();
    initTarnwickResources();
    WiringTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiring.moc"
