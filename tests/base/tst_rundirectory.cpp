// The run directory's place and its checks at start.
#include "base/rundirectory.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Every test starts from init(), which puts XDG_RUNTIME_DIR back to the value initTestCase() read
// and clears the run folder; base holds scratch folders such as link targets, and runtime keeps
// that first value.
class RunDirectoryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pathFollowsRuntimeDir();
    void fallbackWithoutRuntimeDir_data();
    void fallbackWithoutRuntimeDir();
    void ensure_data();
    void ensure();
    void foreignOwnerRefused();

private:
    QTemporaryDir base;
    QString runtime;
};

void RunDirectoryTest::initTestCase()
{
    QVERIFY(base.isValid());
    // The launcher's private home gives this process its own runtime folder.
    runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The tests build every expected path from this folder, so without one they stop here instead
    // of failing later in confusing ways.
    QVERIFY(!runtime.isEmpty());
}

// Restores the environment and removes the run folder in whatever form an earlier test left it: a
// folder, a symbolic link or a plain file.
void RunDirectoryTest::init()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // unlink drops a link or plain file itself without touching what a link points at, and
    // removeRecursively then clears a real folder; unlink simply fails on a folder.
    const QString dir = runtime + QStringLiteral("/tarnwick-vpn");
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    ::unlink(QFile::encodeName(dir).constData());
    QDir(dir).removeRecursively();
}

void RunDirectoryTest::pathFollowsRuntimeDir()
{
    // A doubled trailing slash: "/r//" must still give "/r/" plus the folder name with one
    // separator, so path() has to clean the joined path.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime + QStringLiteral("//")));
    QCOMPARE(RunDirectory::path(), runtime + QStringLiteral("/tarnwick-vpn"));
    QCOMPARE(RunDirectory::filePath(QStringLiteral("ppp-log")),
             runtime + QStringLiteral("/tarnwick-vpn/ppp-log"));
}

// Rows cover XDG_CACHE_HOME set to an existing folder, unset so that ~/.cache is used, and set to
// a folder that does not exist yet, which ensure() must then create.
void RunDirectoryTest::fallbackWithoutRuntimeDir_data()
{
    QTest::addColumn<bool>("cacheHomeSet");
    QTest::addColumn<bool>("cacheFolderMissing");
    QTest::newRow("in XDG_CACHE_HOME") << true << false;
    QTest::newRow("in ~/.cache") << false << false;
    QTest::newRow("cache folder made for it") << true << true;
}

// Without XDG_RUNTIME_DIR the folder lies in the user's own cache folder: a name another user
// made first in the shared temporary folder does not stop the client.
void RunDirectoryTest::fallbackWithoutRuntimeDir()
{
    QFETCH(bool, cacheHomeSet);
    QFETCH(bool, cacheFolderMissing);
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const QString cache = cacheHomeSet ? base.path() + QStringLiteral("/cache home")
                                       : QDir::homePath() + QStringLiteral("/.cache");
    if (cacheHomeSet)
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    else
        qunsetenv("XDG_CACHE_HOME");
    // The guard puts XDG_CACHE_HOME back and removes the folder made under the cache even when a
    // QVERIFY returns early.
    auto restore = qScopeGuard([&] {
        qputenv("XDG_CACHE_HOME", savedCache);
        QDir(cache + QStringLiteral("/tarnwick-vpn")).removeRecursively();
    });
    // Starting from an empty cache lets the mode checks see only what ensure() made.
    QDir(cache).removeRecursively();
    if (!cacheFolderMissing)
        QVERIFY(QDir().mkpath(cache));
    // Forces the fallback; init() restores the variable for the next test.
    qunsetenv("XDG_RUNTIME_DIR");

    const QString shared = QDir::tempPath() + QStringLiteral("/tarnwick-vpn-%1").arg(::getuid());
    // As root, the per-user name in the shared temporary folder is made first and given to another
    // user id, so a fallback there would meet a foreign owner; the path must still go to the
    // cache.
    if (::geteuid() == 0) {
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chown(QFile::encodeName(shared).constData(), 65534, 65534) == 0);
    }
    const QString expected = cache + QStringLiteral("/tarnwick-vpn");
    QCOMPARE(RunDirectory::path(), expected);
    QString error;
    QVERIFY2(RunDirectory::ensure(&error), qPrintable(error));
    const struct stat st = TestSupport::linkStat(expected);
    QVERIFY(S_ISDIR(st.st_mode));
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
    // A cache folder that ensure() had to create must be owner-only too.
    if (cacheFolderMissing)
        QCOMPARE(TestSupport::linkStat(cache).st_mode & 07777, mode_t(0700));
    QDir(shared).removeRecursively();
}

// "mode" rows create a real folder with the octal mode after the prefix; "missing" creates
// nothing. Usable rows must end as a 0700 folder owned by the effective user, and the others must
// fail with reason and the path in the error.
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
    // The link target is set to 0755 so the failing rows can show that ensure() did not change it
    // through the link.
    const QString elsewhere = base.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0755);

    if (setup.startsWith(QLatin1String("mode"))) {
        QVERIFY(QDir().mkpath(dir));
        // mid(4) strips "mode" and base 8 parses the rest: "mode0770" gives "0770", which is 0770
        // octal.
        QVERIFY(::chmod(nativeDir.constData(), setup.mid(4).toUInt(nullptr, 8)) == 0);
    } else if (setup == QLatin1String("symlink")) {
        QVERIFY(QFile::link(elsewhere, dir));
    } else if (setup == QLatin1String("dangling")) {
        // nowhere is never created, so the link dangles.
        QVERIFY(QFile::link(base.path() + QStringLiteral("/nowhere"), dir));
    } else if (setup == QLatin1String("file")) {
        QFile f(dir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    QString error;
    QCOMPARE(RunDirectory::ensure(&error), usable);
    if (usable) {
        const struct stat st = TestSupport::linkStat(dir);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());
    } else {
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(error.contains(dir));
        // Nothing was changed behind the link.
        QCOMPARE(TestSupport::linkStat(elsewhere).st_mode & 07777, mode_t(0755));
    }
}

// Root only: the folder is handed to another user id with mode 0755, and ensure() must refuse it
// and leave the mode as it is.
void RunDirectoryTest::foreignOwnerRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give the folder to another user");
    const QString dir = RunDirectory::path();
    QVERIFY(QDir().mkpath(dir));
    const QByteArray native = QFile::encodeName(dir);
    QVERIFY(::chmod(native.constData(), 0755) == 0);
    QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    QString error;
    QVERIFY(!RunDirectory::ensure(&error));
    QVERIFY2(error.contains(QLatin1String("not to this user")), qPrintable(error));
    // Its mode is left alone.
    QCOMPARE(TestSupport::linkStat(dir).st_mode & 07777, mode_t(0755));
    // Gives the folder back to root so it does not stay owned by the other id.
    QVERIFY(::chown(native.constData(), 0, 0) == 0);
}

// requireLauncher() runs before anything else, since initTestCase() relies on the runtime folder
// the launcher sets up.
int main(int argc, char **argv)
{
    TestSupport::requireLauncher();
    QCoreApplication app(argc, argv);
    RunDirectoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rundirectory.moc"
