#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A private home for one test process: HOME, TMPDIR, XDG_RUNTIME_DIR, XDG_DATA_HOME and (unless
// told otherwise) XDG_CONFIG_HOME point into a fresh temporary folder, removed at exit. Create
// it first thing in main(), before anything reads these variables (QSettings keeps the paths it
// saw first).
class TestHome
{
public:
    explicit TestHome(bool setConfigHome = true)
        : dir(QDir::tempPath() +
              QStringLiteral("/tarnwick-test-%1-XXXXXX").arg(QCoreApplication::applicationPid()))
    {
        const QString home = dir.path();
        QDir(home).mkpath(QStringLiteral("tmp"));
        QDir(home).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", QFile::encodeName(home));
        qputenv("TMPDIR", QFile::encodeName(home + QStringLiteral("/tmp")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + QStringLiteral("/run")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
        if (setConfigHome)
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

// main() for a Qt Test class that runs in its own TestHome with the client's settings names.
#define TARNWICK_TEST_MAIN(TestClass, setConfigHome)                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestHome home(setConfigHome);                                                              \
        QCoreApplication app(argc, argv);                                                          \
        QCoreApplication::setOrganizationName(QStringLiteral("Mistreel"));                         \
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));                          \
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4"));                            \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
