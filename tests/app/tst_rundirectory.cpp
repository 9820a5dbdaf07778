// The run directory's checks at start and the kill-switch script copies written into it.
#include "app/resources.h"
#include "base/rundirectory.h"
#include "tests/common/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat does not follow links, so a symbolic link reports its own type and mode. When the call
// fails, st_mode is set to 0, and callers compare against 0 to see that nothing is at the path,
// not even a dangling link.
struct stat lstatOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// The scripts are group read/execute only; the owner gives itself read access to look.
QByteArray readScript(const QString &path)
{
    ::chmod(QFile::encodeName(path).constData(), 0450);
    // The chmod above keeps the scripts' group bits and adds owner read (0450), because the
    // scripts are written with mode 050. If the open still fails, a marker text is returned so a
    // comparison shows it instead of an empty array.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Returns the script as compiled into the resources, or an empty array when the resource is
// missing.
QByteArray resourceText(const QString &name)
{
    QFile f(QStringLiteral(":/scripts/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same native user-scope store that RunDirectory::storedWebApiHost reads, so a value set or
// removed here is what the code under test sees.
QSettings storedSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Mistreel"),
                     QStringLiteral("Tarnwick"));
}

} // namespace

class RunDirectoryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pathFollowsRuntimeDir();
    void fallbackWithoutRuntimeDir();
    void ensure_data();
    void ensure();
    void foreignOwnerRefused();
    void scriptsReplaceOldFileAndSymlink();
    void host_data();
    void host();

private:
    // Root for the isolated environment, the runtime folder and the link targets; it is deleted
    // with the test object.
    QTemporaryDir base;
    // Given to XDG_RUNTIME_DIR before each test by init, because single tests change or unset that
    // variable.
    QString runtime;
};

void RunDirectoryTest::initTestCase()
{
    QVERIFY(base.isValid());
    QVERIFY(TestSupport::isolateProcessEnvironment(base.path()));
    runtime = base.path() + QStringLiteral("/runtime");
    // Both checks are needed: without the resource or its placeholder, the expected text in
    // scriptsReplaceOldFileAndSymlink would not test the host substitution.
    QVERIFY(QFile::exists(QStringLiteral(":/scripts/iptables_rules_on")));
    QVERIFY(resourceText(QStringLiteral("iptables_rules_on")).contains("__VELQORN_HOST__"));
}

void RunDirectoryTest::init()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString dir = runtime + QStringLiteral("/tarnwick-vpn");
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    ::unlink(QFile::encodeName(dir).constData());
    // unlink removes a symbolic link or file left by an earlier row, and removeRecursively removes
    // a folder. The chmod before them gives the owner full access so a folder left without it can
    // still be emptied.
    QDir(dir).removeRecursively();
    QSettings s = storedSettings();
    // With no stored host, writeKillSwitchScripts uses its default, which
    // scriptsReplaceOldFileAndSymlink expects.
    s.remove(QStringLiteral("webApiHost"));
    s.sync();
}

void RunDirectoryTest::pathFollowsRuntimeDir()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime + QStringLiteral("//")));
    // The doubled trailing slash must not reach the result: the folder name follows a single '/'.
    QCOMPARE(RunDirectory::path(), runtime + QStringLiteral("/tarnwick-vpn"));
    QCOMPARE(RunDirectory::filePath(QStringLiteral("openvpnpid")),
             runtime + QStringLiteral("/tarnwick-vpn/openvpnpid"));
}

void RunDirectoryTest::fallbackWithoutRuntimeDir()
{
    qunsetenv("XDG_RUNTIME_DIR");
    // The fallback lives in the temporary folder and carries the real uid, for example uid 1000
    // gives "<tmp>/tarnwick-vpn-1000".
    const QString expected = QDir::tempPath() + QStringLiteral("/tarnwick-vpn-%1").arg(::getuid());
    QCOMPARE(RunDirectory::path(), expected);
    QString error;
    QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
    // Masking with 07777 drops the file-type bits, so only the permission bits are compared.
    QCOMPARE(lstatOf(expected).st_mode & 07777, mode_t(0700));
    // This folder is outside base, so it is removed here or later runs would find it.
    QDir(expected).removeRecursively();
}

void RunDirectoryTest::ensure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing is created") << "missing" << true << "";
    QTest::newRow("loose mode is tightened") << "mode0755" << true << "";
    QTest::newRow("group-writable is tightened") << "mode0770" << true << "";
    QTest::newRow("owner-only already") << "mode0700" << true << "";
    QTest::newRow("symlink to a good folder") << "symlink" << false << "symbolic link";
    QTest::newRow("dangling symlink") << "dangling" << false << "symbolic link";
    QTest::newRow("regular file") << "file" << false << "not a directory";
}

void RunDirectoryTest::ensure()
{
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    QFETCH(QString, reason);

    const QString dir = RunDirectory::path();
    const QByteArray nativeDir = QFile::encodeName(dir);
    const QString elsewhere = base.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);

    if (setup.startsWith(QLatin1String("mode"))) {
        QVERIFY(QDir().mkpath(dir));
        // The digits after "mode" are read in base 8, for example "mode0770" gives 0770 for chmod.
        QVERIFY(::chmod(nativeDir.constData(), setup.mid(4).toUInt(nullptr, 8)) == 0);
    } else if (setup == QLatin1String("symlink")) {
        QVERIFY(QFile::link(elsewhere, dir));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(QFile::link(base.path() + QStringLiteral("/nowhere"), dir));
    } else if (setup == QLatin1String("file")) {
        QFile f(dir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    QString error;
    QCOMPARE(RunDirectory::ensure(&error), usable);
    if (usable) {
        const struct stat st = lstatOf(dir);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        // The folder must belong to the effective user, the same identity foreignOwnerRefused
        // changes away from.
        QCOMPARE(st.st_uid, ::geteuid());
    } else {
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(error.contains(dir));
        // Nothing was changed behind the link.
        QCOMPARE(lstatOf(elsewhere).st_mode & 07777, mode_t(0755));
    }
}

void RunDirectoryTest::foreignOwnerRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give the folder to another user");
    const QString dir = RunDirectory::path();
    QVERIFY(QDir().mkpath(dir));
    const QByteArray native = QFile::encodeName(dir);
    QVERIFY(::chmod(native.constData(), 0755) == 0);
    // The folder is given to a uid other than root, which is the effective user here.
    QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    QString error;
    QVERIFY(!RunDirectory::ensure(&error));
    QVERIFY2(error.contains(QLatin1String("not to this user")), qPrintable(error));
    // Its mode is left alone.
    QCOMPARE(lstatOf(dir).st_mode & 07777, mode_t(0755));
    // Ownership goes back to root so that init and later tests can remove the folder as its owner.
    QVERIFY(::chown(native.constData(), 0, 0) == 0);
}

void RunDirectoryTest::scriptsReplaceOldFileAndSymlink()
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
    // off becomes a symbolic link to a file outside the run directory, and the write must replace
    // the link rather than write through it.
    QVERIFY(QFile::link(victim, off));

    QVERIFY(RunDirectory::writeKillSwitchScripts());

    for (const QString &path : {on, off}) {
        const struct stat st = lstatOf(path);
        QVERIFY2(S_ISREG(st.st_mode), qPrintable(path));
        // Both scripts end up as regular files with group read and execute only (050) and no owner
        // or other access.
        QCOMPARE(st.st_mode & 07777, mode_t(050));
    }
    QByteArray expectedOn = resourceText(QStringLiteral("iptables_rules_on"));
    // No host is stored (init removed it), so the placeholder is replaced with the default host.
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

void RunDirectoryTest::host_data()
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
    // A leading zero in an octet is refused even though the value, 7, would be in range.
    QTest::newRow("IPv4 with leading zero") << "203.0.113.07" << false;
    QTest::newRow("empty label") << "api..example.org" << false;
    QTest::newRow("trailing hyphen label") << "api-.example.org" << false;
    QTest::newRow("IPv6") << "2001:db8::1" << false;
    QTest::newRow("with port") << "api.example.org:443" << false;
    // Four labels of 63 characters and three dots make 255 characters in all, which must be
    // refused.
    QTest::newRow("too long") << (QString(63, 'a') + '.' + QString(63, 'b') + '.' +
                                  QString(63, 'c') + '.' + QString(63, 'd'))
                              << false;
}

void RunDirectoryTest::host()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);

    QCOMPARE(RunDirectory::isPlainHost(host), accepted);

    QVERIFY(RunDirectory::ensure());
    const QString on = RunDirectory::filePath(QStringLiteral("iptables_rules_on"));
    {
        QFile old(on);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("#!/bin/bash\nvelqorn_ip=\"old\"\n");
    }
    {
        QSettings s = storedSettings();
        s.setValue(QStringLiteral("webApiHost"), host);
        s.sync();
    }
    // The stored value comes back unchanged, even when it is refused, so the check is left to
    // isPlainHost and writeKillSwitchScripts.
    QCOMPARE(RunDirectory::storedWebApiHost(), host);
    // The write succeeds exactly when isPlainHost accepts the stored host.
    QCOMPARE(RunDirectory::writeKillSwitchScripts(), accepted);
    // The off-script needs no host and is always written.
    QVERIFY(QFile::exists(RunDirectory::filePath(QStringLiteral("iptables_rules_off"))));
    if (accepted) {
        // The host is written inside double quotes on its own line, replacing the older "old"
        // value.
        QVERIFY(readScript(on).contains(QStringLiteral("velqorn_ip=\"%1\"\n").arg(host).toUtf8()));
    } else {
        // Neither the refused value nor the older copy is left for a privileged run.
        QVERIFY(!QFile::exists(on));
        // lstatOf reporting mode 0 also rules out a dangling symbolic link left at that path.
        QVERIFY(lstatOf(on).st_mode == 0);
    }
}

// The resources are registered before the tests run, because initTestCase and the script checks
// read them.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initTarnwickResources();
    RunDirectoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rundirectory.moc"
