// The kill-switch script copies written into the run directory, with the web API host of the
// settings or, when that is no plain host, without the on-script.
#include "app/resources.h"
#include "base/inputcheck.h"
#include "base/rundirectory.h"
#include "settings/appsettings.h"
#include "system/killswitchscripts.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scripts are group read/execute only; the owner gives itself read access to look.
QByteArray readScript(const QString &path)
{
    ::chmod(QFile::encodeName(path).constData(), 0450);
    // 0450 gives the owner read access and the group read and execute. On failure the function
    // returns the text "<unreadable>" rather than an empty array, so an unreadable script can
    // never compare equal to a missing resource, which reads as empty.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Reads the bundled template from the Qt resource tree and returns an empty array when it cannot
// be opened; initTestCase checks first that the resource exists.
QByteArray resourceText(const QString &name)
{
    QFile f(QStringLiteral(":/scripts/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Native format in user scope, under the same organisation and application names that host()
// verifies through AppSettings::storedWebApiHost.
QSettings storedSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Mistreel"),
                     QStringLiteral("Tarnwick"));
}

} // namespace

// init runs before every test function and every data row. It clears the run directory and the
// stored webApiHost, so each case starts with no scripts and no host setting.
class KillSwitchScriptsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void scriptsReplaceOldFileAndSymlink();
    void host_data();
    void host();

private:
    // Holds the symlink's target outside the run directory; it is deleted with the object.
    QTemporaryDir base;
};

void KillSwitchScriptsTest::initTestCase()
{
    QVERIFY(base.isValid());
    QVERIFY(QFile::exists(QStringLiteral(":/scripts/iptables_rules_on")));
    // Without this placeholder, the replace in scriptsReplaceOldFileAndSymlink would change
    // nothing, and the expected text would test no substitution.
    QVERIFY(resourceText(QStringLiteral("iptables_rules_on")).contains("__VELQORN_HOST__"));
}

void KillSwitchScriptsTest::init()
{
    QDir(RunDirectory::path()).removeRecursively();
    QSettings s = storedSettings();
    // With the key gone, write() puts its default host into the on-script;
    // scriptsReplaceOldFileAndSymlink expects that default.
    s.remove(QStringLiteral("webApiHost"));
    s.sync();
}

// An older regular file stands at the on path and a symlink at the off path. write() must replace
// both with regular files, not write through the link, and the victim must still read "untouched".
void KillSwitchScriptsTest::scriptsReplaceOldFileAndSymlink()
{
    QVERIFY(RunDirectory::ensure());
    const QString on = RunDirectory::filePath(QStringLiteral("iptables_rules_on"));
    const QString off = RunDirectory::filePath(QStringLiteral("iptables_rules_off"));
    {
        QFile old(on);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("#!/bin/bash\necho an older copy\n");
    }
    const QString victim = base.path() + QStringLiteral("/victim");
    {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("untouched");
    }
    QVERIFY(QFile::link(victim, off));

    QVERIFY(KillSwitchScripts::write());

    for (const QString &path : {on, off}) {
        const struct stat st = TestSupport::linkStat(path);
        QVERIFY2(S_ISREG(st.st_mode), qPrintable(path));
        // Mode 050 is group read and execute only, with no owner bits, which is why readScript
        // calls chmod before reading.
        QCOMPARE(st.st_mode & 07777, mode_t(050));
    }
    QByteArray expectedOn = resourceText(QStringLiteral("iptables_rules_on"));
    expectedOn.replace("__VELQORN_HOST__", "api.tarnwick-vpn.com");
    QCOMPARE(readScript(on), expectedOn);
    QVERIFY(readScript(on).contains("velqorn_ip=\"api.tarnwick-vpn.com\""));
    QCOMPARE(readScript(off), resourceText(QStringLiteral("iptables_rules_off")));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("untouched"));
    // No temporary files are left behind.
    QCOMPARE(QDir(RunDirectory::path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"iptables_rules_off", "iptables_rules_on"}));
}

// "too long" is four labels of 63 characters joined by three dots, 4×63+3 = 255 characters, and it
// is refused. Each label is within 63, so the total length is what is being tested.
void KillSwitchScriptsTest::host_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("name") << "api.example.org" << true;
    QTest::newRow("single label") << "localhost" << true;
    QTest::newRow("name with a final line end") << "api.example.org\n" << false;
    QTest::newRow("address with a final line end") << "192.0.2.1\n" << false;
    QTest::newRow("with hyphen") << "web-api.example.org" << true;
    QTest::newRow("IPv4") << "203.0.113.7" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("quote and command") << "x\"; iptables -F; echo \"" << false;
    QTest::newRow("command substitution") << "$(touch /tmp/owned)" << false;
    QTest::newRow("backticks") << "`id`" << false;
    QTest::newRow("option-like") << "-j" << false;
    QTest::newRow("blank inside") << "api example.org" << false;
    QTest::newRow("line break") << "api.example.org\nrm -rf /" << false;
    QTest::newRow("IPv4 out of range") << "203.0.113.999" << false;
    QTest::newRow("IPv4 short") << "203.0.113" << false;
    QTest::newRow("IPv4 with leading zero") << "203.0.113.07" << false;
    QTest::newRow("empty label") << "api..example.org" << false;
    QTest::newRow("trailing hyphen label") << "api-.example.org" << false;
    QTest::newRow("IPv6") << "2001:db8::1" << false;
    QTest::newRow("with port") << "api.example.org:443" << false;
    QTest::newRow("too long") << (QString(63, 'a') + '.' + QString(63, 'b') + '.' +
                                  QString(63, 'c') + '.' + QString(63, 'd'))
                              << false;
}

void KillSwitchScriptsTest::host()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);

    // The check and write() must agree on every row: write() returns true only for a host this
    // check accepts.
    QCOMPARE(InputCheck::isHostName(host), accepted);

    QVERIFY(RunDirectory::ensure());
    const QString on = RunDirectory::filePath(QStringLiteral("iptables_rules_on"));
    {
        QFile old(on);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // An older on-script with another host is planted first, so a refused host has to remove
        // it rather than leave it in place.
        old.write("#!/bin/bash\nvelqorn_ip=\"old\"\n");
    }
    {
        QSettings s = storedSettings();
        s.setValue(QStringLiteral("webApiHost"), host);
        s.sync();
    }
    // Confirms that the stored value reads back unchanged, line ends included, before write() sees
    // it.
    QCOMPARE(AppSettings::storedWebApiHost(), host);
    QCOMPARE(KillSwitchScripts::write(), accepted);
    // The off-script needs no host and is always written.
    QVERIFY(QFile::exists(RunDirectory::filePath(QStringLiteral("iptables_rules_off"))));
    if (accepted) {
        QVERIFY(readScript(on).contains(QStringLiteral("velqorn_ip=\"%1\"\n").arg(host).toUtf8()));
    } else {
        // Neither the refused value nor the older copy is left for a privileged run.
        QVERIFY(!QFile::exists(on));
        // QFile::exists follows links. A zero st_mode from linkStat also shows that no dangling
        // link or other entry is left at the path.
        QVERIFY(TestSupport::linkStat(on).st_mode == 0);
    }
}

int main(int argc, char **argv)
{
    // Runs before the application object exists and before any test reads the script resources.
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    initTarnwickResources();
    KillSwitchScriptsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killswitchscripts.moc"
