// The system look-ups, the OpenVPN log and the autostart entry, in a home outside /home that
// has no ~/.config and no XDG_CONFIG_HOME.
#include "base/rundirectory.h"
#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// Runs SystemManager's user, language, log and autostart functions in a home outside /home with no
// ~/.config and no XDG_CONFIG_HOME; initTestCase checks these conditions first.
class TestSystemFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void userName();
    void userNameWithoutAccount_data();
    void userNameWithoutAccount();
    void systemLanguage_data();
    void systemLanguage();
    void touchOpenVpnLog();
    void touchOpenVpnLogRefuses_data();
    void touchOpenVpnLogRefuses();
    void readLogs_data();
    void readLogs();
    void readMissingLog();
    void clearLogs();
    void logWhileAppending();
    void autostart();
    void autostartWithConfigHome();
    void autostartWithoutEntry();

private:
    // The OpenVPN log that SystemManager reads, clears and touches, kept in the run directory.
    QString logPath() const
    {
        return RunDirectory::filePath(QStringLiteral("tarnwick_openvpn.log"));
    }
    void writeLog(const QByteArray &text);
    // Directory where initTestCase installed the desktop entry. The autostart tests point
    // XDG_DATA_DIRS at its parent, the prefix's share folder.
    QString applications;
};

void TestSystemFiles::initTestCase()
{
    QVERIFY(!QDir::homePath().startsWith(QLatin1String("/home/")));
    QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/.config")));
    QVERIFY(qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
    QString error;
    // Creates the run directory that logPath lives in; on failure the error text is shown.
    QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));

    // The desktop entry as `cmake --install` puts it into the applications directory.
    const QString prefix = QDir::homePath() + QStringLiteral("/prefix");
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedChannels);
    // cmake comes from TARNWICK_CMAKE or else PATH, and the build tree from TARNWICK_BINARY_DIR.
    // Only the desktop component is installed, under a prefix inside the test home.
    install.start(qEnvironmentVariable("TARNWICK_CMAKE", QStringLiteral("cmake")),
                  {QStringLiteral("--install"), qEnvironmentVariable("TARNWICK_BINARY_DIR"),
                   QStringLiteral("--component"), QStringLiteral("desktop"),
                   QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(60000));
    QCOMPARE(install.exitCode(), 0);
    applications = prefix + QStringLiteral("/share/applications");
    QVERIFY(QFileInfo::exists(applications + QStringLiteral("/tarnwick-vpn.desktop")));
}

void TestSystemFiles::userName()
{
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    QVERIFY(id.waitForFinished(10000));
    // id -un reads the account database for the effective user.
    const QString expected = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
    // The account database decides, not variables that anyone can set.
    const QByteArray user = qgetenv("USER");
    // USER is set to a wrong name only around the call, and restored before QCOMPARE so that a
    // failing comparison leaves it intact.
    qputenv("USER", "someone-else");
    const QString name = SystemManager::userName();
    qputenv("USER", user);
    QCOMPARE(name, expected);
}

void TestSystemFiles::userNameWithoutAccount_data()
{
    QTest::addColumn<QByteArray>("user");     // "-" for unset
    QTest::addColumn<QByteArray>("username"); // "-" for unset
    QTest::addColumn<QString>("expected");
    // A non-empty USER wins; an empty USER falls back to USERNAME; with both unset the name is an
    // empty string.
    QTest::newRow("USER") << QByteArray("maria") << QByteArray("alex") << QStringLiteral("maria");
    QTest::newRow("USER empty") << QByteArray("") << QByteArray("alex") << QStringLiteral("alex");
    QTest::newRow("both unset") << QByteArray("-") << QByteArray("-") << QString();
}

void TestSystemFiles::userNameWithoutAccount()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, username);
    QFETCH(QString, expected);
    // A uid that the account database does not know: only the variables are left.
    const uint uid = 2000000000u + uint(QCoreApplication::applicationPid() % 100000);
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to run as a uid without an account");
    QVERIFY(::getpwuid(uid) == nullptr);
    const QStringList asUid = {QStringLiteral("--reuid=%1").arg(uid),
                               QStringLiteral("--regid=%1").arg(uid),
                               QStringLiteral("--clear-groups")};
    // Runs test -x on this binary as that uid. A nonzero status means the uid cannot execute the
    // binary, so the test is skipped rather than failed.
    if (QProcess::execute(QStringLiteral("setpriv"),
                          asUid + QStringList{QStringLiteral("test"), QStringLiteral("-x"),
                                              QCoreApplication::applicationFilePath()}) != 0)
        QSKIP("this build cannot be run by another user");
    // Starts from this process's environment and sets only USER and USERNAME as the row asks.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("USER"));
    env.remove(QStringLiteral("USERNAME"));
    if (user != "-")
        env.insert(QStringLiteral("USER"), QString::fromLatin1(user));
    if (username != "-")
        env.insert(QStringLiteral("USERNAME"), QString::fromLatin1(username));
    QProcess child;
    child.setProcessEnvironment(env);
    // Errors go to this process's stderr; stdout is captured for the comparison.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child runs this binary with --child-username, which main handles before any test setup,
    // printing userName() followed by one line end.
    child.start(QStringLiteral("setpriv"),
                asUid + QStringList{QCoreApplication::applicationFilePath(),
                                    QStringLiteral("--child-username")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected + QLatin1Char('\n'));
}

void TestSystemFiles::systemLanguage_data()
{
    QTest::addColumn<QByteArray>("lang"); // "-" for unset
    QTest::addColumn<QString>("expected");
    // For ll_CC forms only the language part is kept. "C.UTF-8" comes back whole. An empty or
    // unset LANG gives an empty string.
    QTest::newRow("ru_RU.UTF-8") << QByteArray("ru_RU.UTF-8") << QStringLiteral("ru");
    QTest::newRow("en_GB") << QByteArray("en_GB") << QStringLiteral("en");
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << QStringLiteral("C.UTF-8");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("unset") << QByteArray("-") << QString();
}

void TestSystemFiles::systemLanguage()
{
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);
    // Both the value and whether LANG was set are saved, because an empty LANG and an unset one
    // are different rows and must each be restored as they were.
    const QByteArray saved = qgetenv("LANG");
    const bool had = qEnvironmentVariableIsSet("LANG");
    if (lang == "-")
        qunsetenv("LANG");
    else
        qputenv("LANG", lang);
    // LANG is restored before QCOMPARE so a failure does not leave it changed.
    const QString result = SystemManager::systemLanguage();
    if (had)
        qputenv("LANG", saved);
    else
        qunsetenv("LANG");
    QCOMPARE(result, expected);
}

void TestSystemFiles::writeLog(const QByteArray &text)
{
    QFile log(logPath());
    // Truncate so each test starts from exactly the given bytes; the file closes when log leaves
    // scope.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write(text);
}

void TestSystemFiles::touchOpenVpnLog()
{
    QFile::remove(logPath());
    // With no log present, touching creates an empty file owned by the effective user.
    SystemManager::touchOpenVpnLog();
    QFileInfo created(logPath());
    QVERIFY(created.isFile());
    QCOMPARE(created.size(), 0);
    QCOMPARE(created.ownerId(), ::geteuid());

    writeLog("kept\n");
    // The modification time is set two days back; after touching it must be later than one day
    // ago, while the content "kept\n" stays.
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    {
        QFile log(logPath());
        QVERIFY(log.open(QIODevice::ReadWrite));
        QVERIFY(log.setFileTime(old, QFileDevice::FileModificationTime));
    }
    SystemManager::touchOpenVpnLog();
    QFile log(logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("kept\n"));
    QVERIFY(QFileInfo(logPath()).lastModified() > old.addDays(1));
}

// OpenVPN's output goes to the log only while it is a regular file of the user: a link (also one
// to a file of the user's) or a file of another owner is refused and stays as it is, and so
// does what it names.
void TestSystemFiles::touchOpenVpnLogRefuses_data()
{
    QTest::addColumn<QString>("plant");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("link to nothing") << "dangling";
    QTest::newRow("folder") << "folder";
    QTest::newRow("file of another owner") << "foreign";
}

void TestSystemFiles::touchOpenVpnLogRefuses()
{
    QFETCH(QString, plant);
    // Giving the file away takes chown, so the "foreign" row needs root.
    if (plant == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    // The file that the links point at.
    const QString victim = QDir::temp().filePath(QStringLiteral("victim.log"));
    // Removes the log path whether it ended up a file, a link or a folder, plus the victim, even
    // when a QVERIFY returns early.
    auto tidy = qScopeGuard([&] {
        QFile::remove(logPath());
        QDir(logPath()).removeRecursively();
        QFile::remove(victim);
    });
    QFile::remove(logPath());
    QFile::remove(victim);
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    if (plant == QLatin1String("link")) {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("victim\n");
        v.close();
        QVERIFY(v.open(QIODevice::ReadWrite));
        // The victim gets a two-day-old modification time, so a touch made through the link would
        // show.
        QVERIFY(v.setFileTime(old, QFileDevice::FileModificationTime));
        v.close();
        QVERIFY(QFile::link(victim, logPath()));
    } else if (plant == QLatin1String("dangling")) {
        QVERIFY(QFile::link(victim, logPath()));
    } else if (plant == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(logPath()));
    } else {
        writeLog("foreign\n");
        // Hands the log to another uid and gid, so its owner is no longer the effective user.
        QVERIFY(::chown(QFile::encodeName(logPath()).constData(), 65534, 65534) == 0);
    }
    // Each planted log is refused with false.
    QVERIFY(!SystemManager::touchOpenVpnLog());
    if (plant == QLatin1String("link")) {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("victim\n"));
        // Through the link, neither the victim's content nor its modification time may change.
        QVERIFY(QFileInfo(victim).lastModified() < old.addDays(1));
    }
    if (plant == QLatin1String("dangling"))
        QVERIFY(!QFile::exists(victim));
}

void TestSystemFiles::readLogs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    // Lines are normalised: a missing final line end is added, CRLF becomes LF, empty lines are
    // kept and the text is decoded as UTF-8. An empty file gives an empty string.
    QTest::newRow("last line open") << QByteArray("a\nb") << QStringLiteral("a\nb\n");
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
    QTest::newRow("empty lines") << QByteArray("a\n\nb\n") << QStringLiteral("a\n\nb\n");
    QTest::newRow("utf-8") << QByteArray("Ошибка\n") << QStringLiteral("Ошибка\n");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestSystemFiles::readLogs()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    writeLog(content);
    SystemManager manager;
    // logsRecived fires once with the same text that readLogs returns.
    QSignalSpy spy(&manager, &SystemManager::logsRecived);
    const QString text = manager.readLogs();
    QCOMPARE(text, expected);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), expected);
}

void TestSystemFiles::readMissingLog()
{
    QFile::remove(logPath());
    SystemManager manager;
    QSignalSpy spy(&manager, &SystemManager::logsRecived);
    QCOMPARE(manager.readLogs(), QString());
    // A missing log gives an empty string and emits no signal.
    QCOMPARE(spy.count(), 0);
}

void TestSystemFiles::clearLogs()
{
    SystemManager manager;
    QFile::remove(logPath());
    // Clearing creates an empty log when none exists and empties one that does.
    manager.clearLogs();
    QVERIFY(QFileInfo(logPath()).isFile());
    QCOMPARE(QFileInfo(logPath()).size(), 0);

    writeLog("one\ntwo\n");
    manager.clearLogs();
    QCOMPARE(QFileInfo(logPath()).size(), 0);
    QCOMPARE(manager.readLogs(), QString());
}

void TestSystemFiles::logWhileAppending()
{
    writeLog(QByteArray());
    // Another process appends numbered lines, as OpenVPN does, while the log is read and emptied.
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The writer appends numbered lines, line-buffered, about every 0.5 ms for 2 s, then prints
    // how many it wrote.
    writer.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, time\n"
                                 "f = open(sys.argv[1], 'a', buffering=1)\n"
                                 "end = time.time() + 2\n"
                                 "n = 0\n"
                                 "while time.time() < end:\n"
                                 "    n += 1\n"
                                 "    f.write('line %d of the log\\n' % n)\n"
                                 "    time.sleep(0.0005)\n"
                                 "print(n, flush=True)\n"),
                  logPath()});
    QVERIFY(writer.waitForStarted(10000));

    SystemManager manager;
    // lastSeen is the highest number from the latest non-empty read. seenAtClear holds lastSeen
    // from the last clear until the next non-empty read, and is -1 otherwise.
    int lastSeen = 0;
    int seenAtClear = -1;
    int reads = 0;
    while (writer.state() == QProcess::Running) {
        const QStringList lines = manager.readLogs().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ++reads;
        int previous = 0;
        for (const QString &line : lines) {
            // A line still being written may be cut; every earlier one is whole and in order.
            const int n = line.section(QLatin1Char(' '), 1, 1).toInt();
            // Compared by address to find the last element, the only line that may be cut.
            if (&line != &lines.last())
                QVERIFY2(line.endsWith(QLatin1String(" of the log")), qPrintable(line));
            QVERIFY2(n > previous, qPrintable(line));
            previous = n;
        }
        if (!lines.isEmpty()) {
            // What follows a clear is newer than everything read before it.
            const int first = lines.first().section(QLatin1Char(' '), 1, 1).toInt();
            // If 57 was the last number seen when the log was cleared, the next read must start
            // above 57: a clear never brings older lines back.
            if (seenAtClear >= 0)
                QVERIFY2(first > seenAtClear, qPrintable(lines.first()));
            seenAtClear = -1;
            lastSeen = previous;
        }
        // Every third read clears the log while the writer keeps appending.
        if (reads % 3 == 0) {
            manager.clearLogs();
            seenAtClear = lastSeen;
        }
        QTest::qWait(20);
    }
    writer.waitForFinished(10000); // already ended, or ends now
    QCOMPARE(writer.state(), QProcess::NotRunning);
    QCOMPARE(writer.exitCode(), 0);
    const int total = writer.readAllStandardOutput().trimmed().toInt();
    // More than 100 lines and more than 10 reads show that the loop saw real traffic and several
    // clears.
    QVERIFY(total > 100);
    QVERIFY(reads > 10);

    QFile log(logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray rest = log.readAll();
    QVERIFY2(!rest.contains('\0'), "an emptied log must not fill with zero bytes");
    // Unless the last clear came after the writer's last line, the log ends with that line.
    if (!rest.isEmpty())
        QVERIFY(rest.endsWith(QStringLiteral("line %1 of the log\n").arg(total).toUtf8()));
}

void TestSystemFiles::autostart()
{
    // Points the data directories at the prefix's share folder so the installed entry under
    // applications/ is found.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QFileInfo(applications).path()));
    SystemManager manager;
    // With XDG_CONFIG_HOME unset, autostart entries go under the home's .config.
    const QString folder = QDir::homePath() + QStringLiteral("/.config/autostart");
    const QString entry = folder + QStringLiteral("/tarnwick-vpn.desktop");
    QVERIFY(!manager.isAutostartEnabled());
    manager.disableAutostart(); // nothing there: nothing happens
    QVERIFY(!manager.isAutostartEnabled());

    // Enabling creates the folder and copies the installed entry byte for byte.
    manager.enableAutostart();
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(manager.isAutostartEnabled());
    QFile installed(applications + QStringLiteral("/tarnwick-vpn.desktop"));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    const QByteArray text = installed.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    // The installed entry starts the client through an absolute path.
    QVERIFY(text.contains("\nExec=/"));
    QFile copy(entry);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), text);
    copy.close();

    // Enabling again replaces an edited copy with the entry's text.
    QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Append));
    copy.write("Hidden=true\n");
    copy.close();
    manager.enableAutostart();
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), text);
    copy.close();

    // Another manager sees the same entry.
    QVERIFY(SystemManager().isAutostartEnabled());
    manager.disableAutostart();
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(!manager.isAutostartEnabled());
    // rmpath removes autostart and then .config, restoring the no-.config home for later tests; it
    // fails if anything else is left in them.
    QVERIFY(QDir(QDir::homePath()).rmpath(QStringLiteral(".config/autostart")));
}

void TestSystemFiles::autostartWithConfigHome()
{
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QFileInfo(applications).path()));
    const QString configHome = QDir::homePath() + QStringLiteral("/elsewhere/config");
    // Set only while the manager is built and enabled. After the unset, isAutostartEnabled and
    // disableAutostart still reach configHome.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    SystemManager manager;
    manager.enableAutostart();
    qunsetenv("XDG_CONFIG_HOME");
    QVERIFY(QFileInfo(configHome + QStringLiteral("/autostart/tarnwick-vpn.desktop")).isFile());
    QVERIFY(manager.isAutostartEnabled());
    manager.disableAutostart();
    QVERIFY(!QFileInfo::exists(configHome + QStringLiteral("/autostart/tarnwick-vpn.desktop")));
}

void TestSystemFiles::autostartWithoutEntry()
{
    // No desktop entry anywhere the client looks: nothing is written.
    qputenv("XDG_DATA_HOME", QFile::encodeName(QDir::homePath() + QStringLiteral("/none")));
    // Neither the user nor the system data directories hold the entry.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QDir::homePath() + QStringLiteral("/none")));
    SystemManager manager;
    // The compiled-in applications directory is searched as well, so the test cannot run where the
    // entry is installed.
    if (QFileInfo::exists(QStringLiteral(TARNWICK_APPLICATIONS_DIR "/tarnwick-vpn.desktop")))
        QSKIP("the client's desktop entry is installed on this machine");
    manager.enableAutostart();
    QVERIFY(!manager.isAutostartEnabled());
    QVERIFY(!QFileInfo::exists(QDir::homePath() +
                               QStringLiteral("/.config/autostart/tarnwick-vpn.desktop")));
}

int main(int argc, char *argv[])
{
    // Child mode for userNameWithoutAccount: it prints only the name and returns before any test
    // setup or QCoreApplication.
    if (argc > 1 && qstrcmp(argv[1], "--child-username") == 0) {
        std::printf("%s\n", SystemManager::userName().toLocal8Bit().constData());
        return 0;
    }
    TestSupport::requireLauncher();
    // No XDG_CONFIG_HOME: the configuration folder is the home's ".config".
    qunsetenv("XDG_CONFIG_HOME");
    QCoreApplication app(argc, argv);
    TestSupport::setClientNames();
    TestSystemFiles tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_systemfiles.moc"
