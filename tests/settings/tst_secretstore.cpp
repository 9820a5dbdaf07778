// Kept credentials in a real secret store: gnome-keyring in a private D-Bus session (the
// launcher's keyring). The move out of an older settings file, the accessors, what the store
// shows from outside, and stores that cannot keep anything: locked, without a keyring, absent
// (the launcher's keyring:locked, keyring:refusing, keyring:absent; TARNWICK_KEYRING says which).
#include "settings/appsettings.h"
#include "settings/keptcredentials.h"
#include "settings/secretstore.h"
#include "tests/support/loopgap.h"
#include "tests/support/settingsfile.h"
#include "tests/support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

const QStringList kNames = {QStringLiteral("Code"), QStringLiteral("pptpPassword"),
                            QStringLiteral("proxyPassword"), QStringLiteral("PWD")};

// What the secret store holds under `name`, asked from outside the client.
QString secretToolLookup(const QString &name)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Tarnwick"),
                QStringLiteral("name"), name});
    if (!tool.waitForFinished(20000))
        return QStringLiteral("<secret-tool hung>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

void clearStore()
{
    for (const QString &name : kNames)
        SecretStore::remove(name);
}

// The store has done what it was given.
bool flushed()
{
    return KeptCredentials::instance()->flush(20000);
}

QString keyringState()
{
    return qEnvironmentVariable("TARNWICK_KEYRING");
}

int warnings = 0;
QtMessageHandler previousHandler = nullptr;
void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        ++warnings;
    previousHandler(type, context, message);
}

// Child: with no store reachable, moves and sets credentials and tells what it saw.
int childWithoutStore()
{
    previousHandler = qInstallMessageHandler(countingHandler);
    QJsonObject o;
    AppSettings::moveKeptCredentials();
    {
        AppSettings store; // the construction moves too
    }
    AppSettings::setCode(QStringLiteral("new code 1"));
    AppSettings::setPwd(QStringLiteral("new root pw"));
    o["code"] = AppSettings::code();
    o["pwd"] = AppSettings::pwd();
    bool ok = true;
    SecretStore::lookup(QStringLiteral("Code"), &ok);
    o["lookupOk"] = ok;
    o["warnings"] = warnings;
    std::puts(QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void accessors_data();
    void accessors();
    void removePwd();
    void move_data();
    void move();
    void secondMoveDoesNothing();
    void unreachableStoreKeepsFile_data();
    void unreachableStoreKeepsFile();
    void shownFromOutside();
    void entriesOfEarlierVersions();
    void writesInOrder();
    // With the launcher's keyring:locked, keyring:refusing or keyring:absent.
    void unusableStore();
};

void TestSecretStore::initTestCase()
{
    bool ok = false;
    SecretStore::lookup(QStringLiteral("Code"), &ok);
    if (keyringState() == QLatin1String("unlocked"))
        QVERIFY2(ok, "the test's secret store is not reachable");
    else
        QVERIFY2(!ok, "the test's secret store should not be usable");
}

void TestSecretStore::init()
{
    if (keyringState() == QLatin1String("unlocked")) {
        clearStore();
        // A fresh start: what this process kept before is read again from the store.
        KeptCredentials::instance()->load();
        QTRY_VERIFY(KeptCredentials::instance()->isSettled());
    }
    QFile::remove(settingsFile());
}

void TestSecretStore::accessors_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("ABCD-1234-EFGH");
    QTest::newRow("quotes and blanks") << QStringLiteral("p\"a ss'w$(id)\\rd");
    QTest::newRow("non-ASCII") << QStringLiteral("Пароль-ö");
}

void TestSecretStore::accessors()
{
    QFETCH(QString, value);
    QCOMPARE(AppSettings::code(), QString());
    AppSettings::setCode(value);
    AppSettings::setPptpPassword(value + QStringLiteral("-pptp"));
    AppSettings::setPwd(value + QStringLiteral("-root"));
    // In use at once; the store has them once it has answered.
    QCOMPARE(AppSettings::code(), value);
    QCOMPARE(AppSettings::pptpPassword(), value + QStringLiteral("-pptp"));
    QCOMPARE(AppSettings::pwd(), value + QStringLiteral("-root"));
    QVERIFY(flushed());
    QCOMPARE(secretToolLookup(QStringLiteral("Code")), value);
    QCOMPARE(SecretStore::lookup(QStringLiteral("PWD")), value + QStringLiteral("-root"));

    // A replaced value replaces the entry.
    AppSettings::setCode(QStringLiteral("second"));
    QCOMPARE(AppSettings::code(), QStringLiteral("second"));
    QVERIFY(flushed());
    QCOMPARE(secretToolLookup(QStringLiteral("Code")), QStringLiteral("second"));

    // Nothing of it in the settings file.
    AppSettings::setLang(QStringLiteral("en"));
    const QByteArray text = fileText();
    QVERIFY(!text.isEmpty());
    for (const QString &name : kNames)
        QVERIFY2(!text.contains(name.toUtf8() + '='), text.constData());
    QVERIFY(!text.contains(value.toUtf8()));
    QVERIFY(!text.contains(value.toUtf8().toBase64()));
}

void TestSecretStore::removePwd()
{
    AppSettings::removePwd(); // none kept: nothing happens
    QCOMPARE(AppSettings::pwd(), QString());
    AppSettings::setPwd(QStringLiteral("root pw"));
    AppSettings::setCode(QStringLiteral("code"));
    AppSettings::removePwd();
    QCOMPARE(AppSettings::pwd(), QString());
    QVERIFY(flushed());
    QCOMPARE(secretToolLookup(QStringLiteral("PWD")), QString());
    QCOMPARE(AppSettings::code(), QStringLiteral("code"));
}

void TestSecretStore::move_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("values"); // Code, pptpPassword, proxyPassword, PWD; null: absent

    const QByteArray code = QByteArray("ABCD-1234").toBase64();
    const QByteArray pwd = QStringLiteral("root \"pw\" ö").toUtf8().toBase64();
    QTest::newRow("all four") << QByteArray("[General]\nCode=@ByteArray(" + code +
                                            ")\npptpPassword=Xy12Xy12Xy12\n"
                                            "proxyPassword=proxy pw\nPWD=@ByteArray(" +
                                            pwd + ")\nlang=ru\n")
                              << QStringList{
                                     QStringLiteral("ABCD-1234"), QStringLiteral("Xy12Xy12Xy12"),
                                     QStringLiteral("proxy pw"), QStringLiteral("root \"pw\" ö")};
    // The old client's byte array could carry the terminating zero and what followed it.
    const QByteArray withNul = QByteArray("Код-7\0junk", 13).toBase64();
    QTest::newRow("zero byte ends the value")
        << QByteArray("[General]\nCode=@ByteArray(" + withNul + ")\nlang=ru\n")
        << QStringList{QStringLiteral("Код-7"), QString(), QString(), QString()};
    QTest::newRow("only the proxy password")
        << QByteArray("[General]\nproxyPassword=p\\\"w\nlang=ru\n")
        << QStringList{QString(), QString(), QStringLiteral("p\"w"), QString()};
    QTest::newRow("none") << QByteArray("[General]\nlang=ru\n")
                          << QStringList{QString(), QString(), QString(), QString()};
}

void TestSecretStore::move()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, values);
    writeFileText(file);

    AppSettings::moveKeptCredentials();
    // In use at once; out of the file once the store has confirmed.
    for (int i = 0; i < kNames.size(); ++i) {
        if (!values.at(i).isNull())
            QCOMPARE(KeptCredentials::instance()->value(kNames.at(i)), values.at(i));
    }
    QTRY_VERIFY(QSettings().allKeys() == QStringList{QStringLiteral("lang")});

    QSettings settings;
    for (int i = 0; i < kNames.size(); ++i) {
        QVERIFY2(!settings.contains(kNames.at(i)), qPrintable(kNames.at(i)));
        if (!values.at(i).isNull()) {
            QCOMPARE(SecretStore::lookup(kNames.at(i)), values.at(i));
            QCOMPARE(secretToolLookup(kNames.at(i)), values.at(i));
        } else {
            QCOMPARE(secretToolLookup(kNames.at(i)), QString());
        }
    }
    // The unrelated key stays as it was.
    QCOMPARE(settings.value(QStringLiteral("lang")).toString(), QStringLiteral("ru"));
    QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("lang")});
    if (!values.at(0).isNull())
        QCOMPARE(AppSettings::code(), values.at(0));
}

void TestSecretStore::secondMoveDoesNothing()
{
    writeFileText("[General]\nCode=@ByteArray(" + QByteArray("OLD").toBase64() + ")\n");
    {
        AppSettings store; // the first start moves
        QTRY_VERIFY(!QSettings().contains(QStringLiteral("Code")));
    }
    QCOMPARE(AppSettings::code(), QStringLiteral("OLD"));
    AppSettings::setCode(QStringLiteral("NEW"));
    QVERIFY(flushed());
    const QByteArray before = fileText();
    {
        AppSettings store; // the next start finds nothing to move
        QTRY_VERIFY(KeptCredentials::instance()->isSettled());
    }
    QCOMPARE(AppSettings::code(), QStringLiteral("NEW"));
    QCOMPARE(fileText(), before);
}

void TestSecretStore::unreachableStoreKeepsFile_data()
{
    QTest::addColumn<bool>("lockedKeyring");
    QTest::newRow("no session bus") << false;
    QTest::newRow("locked keyring") << true;
}

void TestSecretStore::unreachableStoreKeepsFile()
{
    const QByteArray file = "[General]\nCode=@ByteArray(" + QByteArray("ABCD").toBase64() +
                            ")\npptpPassword=Xy12Xy12Xy12\nproxyPassword=proxy\nPWD=@ByteArray(" +
                            QByteArray("root").toBase64() + ")\nlang=ru\n";
    writeFileText(file);
    const int keysBefore = QSettings().allKeys().size();
    QCOMPARE(keysBefore, 5);

    QFETCH(bool, lockedKeyring);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (lockedKeyring) {
        // A session bus of its own whose keyring daemon was never unlocked: a write would need
        // a password prompt, which no one can answer here.
        const QString keyringHome = QDir::tempPath() + QStringLiteral("/locked-keyring");
        QDir().mkpath(keyringHome);
        child.setProcessEnvironment(env);
        child.start(
            QStringLiteral("dbus-run-session"),
            {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
             QStringLiteral("HOME=\"$1\" XDG_DATA_HOME=\"$1/share\" gnome-keyring-daemon "
                            "--foreground --components=secrets >/dev/null 2>&1 & pid=$!\n"
                            "for i in $(seq 1 100); do dbus-send --session --print-reply "
                            "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
                            "2>/dev/null | grep -q 'boolean true' && break; sleep 0.1; done\n"
                            "\"$2\" --child-no-store; rc=$?\n"
                            "kill $pid; wait $pid; exit $rc\n"),
             QStringLiteral("locked"), keyringHome, QCoreApplication::applicationFilePath()});
    } else {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + QDir::tempPath() + QStringLiteral("/no-bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-no-store")});
    }
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject o = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    QCOMPARE(o["lookupOk"].toBool(true), false);
    // The run goes on with the values it was given, never with empty ones.
    QCOMPARE(o["code"].toString(), QStringLiteral("new code 1"));
    QCOMPARE(o["pwd"].toString(), QStringLiteral("new root pw"));
    // One message for the unreachable store, however many calls failed.
    QCOMPARE(o["warnings"].toInt(), 1);

    // Nothing lost, nothing added: the file still holds the old keys and no new value.
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("Code")).toByteArray(), QByteArray("ABCD").toBase64());
    QCOMPARE(settings.value(QStringLiteral("pptpPassword")).toString(),
             QStringLiteral("Xy12Xy12Xy12"));
    QCOMPARE(settings.value(QStringLiteral("proxyPassword")).toString(), QStringLiteral("proxy"));
    QCOMPARE(settings.value(QStringLiteral("PWD")).toByteArray(), QByteArray("root").toBase64());
    QVERIFY(!fileText().contains("new code"));
    QVERIFY(!fileText().contains("new root"));
    // The store of this session did not get them either.
    QCOMPARE(secretToolLookup(QStringLiteral("Code")), QString());

    // Once the store is there, the next start moves them.
    {
        AppSettings store;
        QTRY_VERIFY(!QSettings().contains(QStringLiteral("PWD")));
    }
    QCOMPARE(AppSettings::code(), QStringLiteral("ABCD"));
    QCOMPARE(AppSettings::pwd(), QStringLiteral("root"));
    QCOMPARE(QSettings().allKeys(),
             (QStringList{QStringLiteral("gatewayOption"), QStringLiteral("lang"),
                          QStringLiteral("protocolType")}));
}

void TestSecretStore::shownFromOutside()
{
    AppSettings::setCode(QStringLiteral("CODE-FROM-RUN"));
    AppSettings::setPptpPassword(QStringLiteral("PptpPassw0rd"));
    QVERIFY(flushed());
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("application"),
                QStringLiteral("Tarnwick")});
    QVERIFY(tool.waitForFinished(20000));
    const QByteArray out = tool.readAll();
    QVERIFY2(out.contains("secret = CODE-FROM-RUN"), out.constData());
    QVERIFY(out.contains("attribute.name = Code"));
    QVERIFY(out.contains("secret = PptpPassw0rd"));
    QVERIFY(!fileText().contains("CODE-FROM-RUN"));
}

// Entries as earlier versions filed them through libsecret (with its schema attribute) are read
// and replaced, and what this version files reads back the same way; another application's
// entry of the same name is left alone.
void TestSecretStore::entriesOfEarlierVersions()
{
    const auto secretTool = [](const QStringList &arguments, const QByteArray &input) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("secret-tool"), arguments);
        tool.write(input);
        tool.closeWriteChannel();
        tool.waitForFinished(20000);
        return tool.readAll();
    };
    const QStringList filed = {
        QStringLiteral("xdg:schema"),  QStringLiteral("com.tarnwick-vpn.Credential"),
        QStringLiteral("application"), QStringLiteral("Tarnwick"),
        QStringLiteral("name"),        QStringLiteral("Code")};
    secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=Tarnwick VPN Code")} +
                   filed,
               QStringLiteral("kept by 1.3 ö").toUtf8());
    secretTool({QStringLiteral("store"), QStringLiteral("--label=other"),
                QStringLiteral("application"), QStringLiteral("Other"), QStringLiteral("name"),
                QStringLiteral("PWD")},
               "not ours");
    QCOMPARE(SecretStore::lookup(QStringLiteral("Code")), QStringLiteral("kept by 1.3 ö"));
    bool ok = false;
    QCOMPARE(SecretStore::lookup(QStringLiteral("PWD"), &ok), QString());
    QVERIFY(ok);

    QVERIFY(SecretStore::store(QStringLiteral("Code"), QStringLiteral("new")));
    QCOMPARE(secretTool(QStringList{QStringLiteral("lookup")} + filed, QByteArray()),
             QByteArray("new"));
    const QByteArray all = secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                       QStringLiteral("name"), QStringLiteral("Code")},
                                      QByteArray());
    QCOMPARE(all.count("attribute.name = Code"), 1);
    QVERIFY(SecretStore::remove(QStringLiteral("Code")));
    QVERIFY(SecretStore::remove(QStringLiteral("PWD")));
    QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("application"),
                         QStringLiteral("Other"), QStringLiteral("name"), QStringLiteral("PWD")},
                        QByteArray()),
             QByteArray("not ours"));
    secretTool({QStringLiteral("clear"), QStringLiteral("application"), QStringLiteral("Other")},
               QByteArray());
}

void TestSecretStore::writesInOrder()
{
    // Given in one go, answered in the order given: the last word stays.
    for (int i = 0; i < 20; ++i)
        AppSettings::setCode(QString::number(i));
    AppSettings::setPwd(QStringLiteral("kept for a moment"));
    AppSettings::removePwd();
    AppSettings::setPptpPassword(QStringLiteral("first"));
    AppSettings::setPptpPassword(QStringLiteral("last"));
    QCOMPARE(AppSettings::code(), QStringLiteral("19"));
    QCOMPARE(AppSettings::pwd(), QString());
    QVERIFY(flushed());
    QCOMPARE(secretToolLookup(QStringLiteral("Code")), QStringLiteral("19"));
    QCOMPARE(secretToolLookup(QStringLiteral("PWD")), QString());
    QCOMPARE(secretToolLookup(QStringLiteral("pptpPassword")), QStringLiteral("last"));
    // A fresh read gives the same.
    KeptCredentials::instance()->load();
    QTRY_VERIFY(KeptCredentials::instance()->isSettled());
    QCOMPARE(AppSettings::code(), QStringLiteral("19"));
    QCOMPARE(AppSettings::pptpPassword(), QStringLiteral("last"));
}

void TestSecretStore::unusableStore()
{
    const QString state = keyringState();
    if (state == QLatin1String("unlocked"))
        QSKIP("for a store that cannot keep anything (keyring:locked, refusing or absent)");
    const QString expectedKey = state == QLatin1String("locked")
                                    ? QStringLiteral("keyring locked")
                                    : QStringLiteral("keyring unavailable");
    // An older installation's file with a saved root password and code.
    writeFileText("[General]\nCode=@ByteArray(" + QByteArray("5550001").toBase64() +
                  ")\nPWD=@ByteArray(" + QStringLiteral("old root ö").toUtf8().toBase64() +
                  ")\nlang=ru\n");
    KeptCredentials *credentials = KeptCredentials::instance();
    QSignalSpy reports(credentials, &KeptCredentials::unusable);
    LoopGapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    {
        AppSettings store;
        // Answered at once: nobody is asked for a keyring password.
        QTRY_VERIFY_WITH_TIMEOUT(credentials->isSettled(), 4000);
    }
    QVERIFY2(clock.elapsed() < KeptCredentials::loadWaitMs,
             qPrintable(QString::number(clock.elapsed())));
    // What the file held is in use; the file keeps it for a start with a usable store.
    QCOMPARE(AppSettings::pwd(), QStringLiteral("old root ö"));
    QCOMPARE(AppSettings::code(), QStringLiteral("5550001"));
    // Values of this run are in use at once.
    AppSettings::setPptpPassword(QStringLiteral("MadeThisRun1"));
    AppSettings::setPwd(QStringLiteral("checked this run"));
    QCOMPARE(AppSettings::pptpPassword(), QStringLiteral("MadeThisRun1"));
    QCOMPARE(AppSettings::pwd(), QStringLiteral("checked this run"));
    QVERIFY(flushed());
    QTest::qWait(200); // the answers reach this thread
    QCOMPARE(AppSettings::pwd(), QStringLiteral("checked this run"));
    QVERIFY2(gaps.stop() < 100, qPrintable(QString::number(gaps.longestMs())));

    // One report, with the key of the store's state.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().first().toString(), expectedKey);
    QCOMPARE(credentials->failureKey(), expectedKey);
    QSettings settings;
    QVERIFY(settings.contains(QStringLiteral("Code")));
    QVERIFY(settings.contains(QStringLiteral("PWD")));
    QVERIFY(!fileText().contains("checked this run"));
}

int main(int argc, char *argv[])
{
    const bool child = argc > 1 && qstrncmp(argv[1], "--child-", 8) == 0;
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    TestSupport::setClientNames();
    if (child)
        return childWithoutStore();
    TestSecretStore tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_secretstore.moc"
