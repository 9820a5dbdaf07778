// Unpacking the configuration archive with the real /usr/bin/unzip; the archives are the
// stand-in service's own (tests/fixtures/standin.py).
#include "service/certificateunpacker.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// dir lives for the whole test object, so the archive paths made in initTestCase stay valid for
// every case and row.
class TestCertificateUnpacker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void unpack_data();
    void unpack();
    void missingProgram();
    void secondStartIgnored();
    void folderCheck();

private:
    QString archive(const QString &kind) const { return dir.filePath(kind + ".zip"); }
    QTemporaryDir dir;
};

void TestCertificateUnpacker::initTestCase()
{
    QVERIFY(dir.isValid());
    // Skipped rather than failed without unzip, since every case runs it.
    if (!QFile::exists("/usr/bin/unzip"))
        QSKIP("/usr/bin/unzip is not installed");
    QProcess python;
    python.setWorkingDirectory(dir.path());
    // The inline script imports standin from the fixtures folder under TARNWICK_SOURCE_DIR and
    // writes kind.zip into dir for each kind named, so archive("good") is good.zip there.
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys; sys.path.insert(0, sys.argv[1]); import standin\n"
                  "for k in sys.argv[2:]: open(k + '.zip', 'wb').write(standin.make_zip(k))",
                  qEnvironmentVariable("TARNWICK_SOURCE_DIR") + "/tests/fixtures", "good",
                  "corrupt", "duplicate", "symlink", "replace"});
    QVERIFY(python.waitForFinished(20000));
    QCOMPARE(python.exitCode(), 0);
}

void TestCertificateUnpacker::unpack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("folderKept");
    // Each row gives an archive kind, the code finished must carry, and whether the target folder
    // exists afterwards.
    QTest::newRow("good archive") << "good" << 0 << true;
    QTest::newRow("corrupt bytes") << "corrupt" << 9 << false;
    // unzip asks whether to replace the entry; with its input closed it answers "none" and ends.
    QTest::newRow("duplicate entry finishes") << "duplicate" << 1 << true;
    // The unpacker's own failedCode is expected here rather than a code from unzip.
    QTest::newRow("symlink entry refused")
        << "symlink" << int(CertificateUnpacker::failedCode) << false;
    QTest::newRow("entry replacing the folder") << "replace" << 1 << true;
    // No "absent" archive is ever written, so start is given a path to no file.
    QTest::newRow("no archive") << "absent" << 9 << false;
}

void TestCertificateUnpacker::unpack()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(bool, folderKept);
    const QString folder = dir.filePath("tarnwee-vpn-certs");
    // What an earlier unpacking left is removed first.
    QDir().mkpath(folder + "/old");
    QFile stale(folder + "/old/stale.ovpn");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    CertificateUnpacker unpacker;
    QSignalSpy finished(&unpacker, &CertificateUnpacker::finished);
    // start only launches the run; its result arrives through finished.
    QVERIFY(unpacker.start(archive(kind), folder));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), exitCode);
    QVERIFY(!QFile::exists(folder + "/old/stale.ovpn"));
    // The folder is kept after the good, duplicate and replace rows and gone after the others.
    QCOMPARE(QFileInfo::exists(folder), folderKept);
    if (exitCode == 0) {
        QVERIFY(QFile::exists(folder + "/other os/Germany 2.ovpn"));
        QVERIFY(CertificateUnpacker::holdsOnlyFilesAndFolders(folder));
    }
    // Waiting 50 ms more shows finished is not emitted a second time.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

void TestCertificateUnpacker::missingProgram()
{
    CertificateUnpacker unpacker;
    // A program path with no file still lets start return true; the failure comes later as
    // finished with failedCode, after which isRunning is false.
    unpacker.setProgram(dir.filePath("no-such-unzip"));
    QSignalSpy finished(&unpacker, &CertificateUnpacker::finished);
    QVERIFY(unpacker.start(archive("good"), dir.filePath("out-missing")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QCOMPARE(finished.at(0).at(0).toInt(), int(CertificateUnpacker::failedCode));
    QVERIFY(!unpacker.isRunning());
}

void TestCertificateUnpacker::secondStartIgnored()
{
    CertificateUnpacker unpacker;
    QSignalSpy finished(&unpacker, &CertificateUnpacker::finished);
    const QString folder = dir.filePath("out-twice");
    QVERIFY(unpacker.start(archive("good"), folder));
    // A start while one runs is refused and not queued: the single finished carries the good
    // archive's 0, not a result for the corrupt one.
    QVERIFY(!unpacker.start(archive("corrupt"), folder));
    QVERIFY(finished.wait(20000));
    // 200 ms more shows no late finished from the refused start.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    // Once finished it can run again.
    QVERIFY(unpacker.start(archive("good"), folder));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.at(1).at(0).toInt(), 0);
}

void TestCertificateUnpacker::folderCheck()
{
    const QString base = dir.filePath("check");
    QDir().mkpath(base + "/a/b");
    QFile file(base + "/a/b/x.ovpn");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A folder tree holding one regular file passes; each entry added below must make it fail
    // until removed.
    QVERIFY(CertificateUnpacker::holdsOnlyFilesAndFolders(base));
    QVERIFY(::mkfifo(QFile::encodeName(base + "/a/fifo").constData(), 0600) == 0);
    QVERIFY(!CertificateUnpacker::holdsOnlyFilesAndFolders(base));
    QVERIFY(QFile::remove(base + "/a/fifo"));
    // A symbolic link inside the tree pointing back up would make a walk loop, and it fails the
    // check.
    QVERIFY(QFile::link(base + "/a", base + "/a/b/loop"));
    QVERIFY(!CertificateUnpacker::holdsOnlyFilesAndFolders(base));
    QVERIFY(QFile::remove(base + "/a/b/loop"));
    // With the link gone the check passes again, so each failure came from the entry just added.
    QVERIFY(CertificateUnpacker::holdsOnlyFilesAndFolders(base));
    QVERIFY(QFile::link(base, dir.filePath("check-link")));
    // A base path that is itself a link fails, as does a path to nothing.
    QVERIFY(!CertificateUnpacker::holdsOnlyFilesAndFolders(dir.filePath("check-link")));
    QVERIFY(!CertificateUnpacker::holdsOnlyFilesAndFolders(dir.filePath("nothing-here")));
}

TARNWICK_TEST_MAIN(TestCertificateUnpacker)
#include "tst_certificateunpacker.moc"
