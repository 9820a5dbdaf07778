// The privileged-command runner and the words the kill-switch operations give their scripts,
// without root: a stand-in "sudo" first on PATH records its arguments, reads its standard
// input to the end (it would hang if the runner left it open) and answers as told. The real
// sudo, with real passwords and real iptables, is exercised by the netns tests beside this one.

#include "app/resources.h"
#include "base/privilegedcommand.h"
#include "base/rundirectory.h"
#include "system/systemmanager.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Fed to every run that checks quoting. It holds spaces, both kinds of quote, a command
// substitution, a backslash and bytes outside ASCII. Any shell evaluation or re-encoding on the
// way to sudo's standard input would change the recorded stdin or leave "touch" in the recorded
// arguments.
const char kPassword[] = "p w \"d\" 'q' $(touch pwned) \\ \xc3\xb6";

} // namespace

// Runs PrivilegedCommand and SystemManager's privileged operations against a shell script named
// sudo placed first on PATH. Each test writes the script's answer files, makes the call, then
// reads back the files the script left behind: argv, stdin, pid and script-size.
class PrivilegedCommandTest : public QObject
{
    Q_OBJECT

private:
    // Holds the sudo script under bin/ and every file the script reads or writes. It lives as long
    // as the test object, so the directory path baked into the script stays valid for every test.
    QTemporaryDir fake;
    // PATH as it was at start, so that usePath can put bin back in front after a test replaces
    // PATH entirely (sudoMissing points it at an empty directory).
    QByteArray originalPath;

    QString record(const QString &name) const { return fake.filePath(name); }

    // A missing file reads as empty, so recordedArguments after a run that never reached sudo
    // yields a single empty string instead of failing.
    QByteArray read(const QString &name) const
    {
        QFile f(record(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // What the stand-in prints and how it exits.
    void answer(const QByteArray &output, int status)
    {
        // The script cats this file to its standard output and exits with the number in the status
        // file, so both files must be in place before the call is made.
        QFile out(record(QStringLiteral("answer")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(output);
        out.close();
        QFile st(record(QStringLiteral("status")));
        QVERIFY(st.open(QIODevice::WriteOnly));
        // Written as decimal text because the script hands it to exit through $(cat).
        st.write(QByteArray::number(status));
    }

    // The script writes each argument on its own line with printf '%s\n', so dropping the final
    // line end and splitting on '\n' gives the argument list back. An argument that itself
    // contains a line end would come back as two.
    QStringList recordedArguments() const
    {
        QString text = QString::fromUtf8(read(QStringLiteral("argv")));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.split(QLatin1Char('\n'));
    }

    // Changing PATH is how the tests choose which sudo, if any, can be found.
    void usePath(const QByteArray &path) { qputenv("PATH", path); }

private slots:
    // Builds the script once. It records its pid, its arguments and the size of any argument path
    // containing iptables_rules_. If a hang file exists, it execs into a 60 s sleep. Otherwise it
    // copies all of standard input into stdin before answering, so a runner that left stdin open
    // would block in that cat.
    void initTestCase()
    {
        // Registers the resources so that scriptWords can open :/scripts/ to compute the expected
        // script size.
        initTarnwickResources();
        QVERIFY(fake.isValid());
        originalPath = qgetenv("PATH");
        const QString bin = fake.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile sudo(bin + QStringLiteral("/sudo"));
        QVERIFY(sudo.open(QIODevice::WriteOnly));
        // The path goes inside single quotes in the script, so it must not itself contain a single
        // quote.
        const QByteArray d = QFile::encodeName(fake.path());
        sudo.write("#!/bin/sh\n"
                   "d='" +
                   d +
                   "'\n"
                   "echo $$ > \"$d/pid\"\n"
                   "printf '%s\\n' \"$@\" > \"$d/argv\"\n"
                   "for a in \"$@\"; do case $a in */iptables_rules_*) "
                   "stat -c %s \"$a\" > \"$d/script-size\";; esac; done\n"
                   "if [ -e \"$d/hang\" ]; then exec sleep 60; fi\n"
                   "cat > \"$d/stdin\"\n"
                   "cat \"$d/answer\"\n"
                   "exit $(cat \"$d/status\")\n");
        sudo.close();
        QVERIFY(sudo.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // bin comes first, so this sudo is found before any system one.
        usePath(QFile::encodeName(bin) + ':' + originalPath);
        // The host that scriptWords expects to see substituted into the on-script. badWebApiHost
        // puts this same value back after changing it.
        QSettings(QStringLiteral("Mistreel"), QStringLiteral("Tarnwick"))
            .setValue(QStringLiteral("webApiHost"), QStringLiteral("203.0.113.10"));
    }

    // Clears the previous test's records, so a missing argv file means the current call never ran
    // sudo. It also resets the answer to empty output with status 0.
    void init()
    {
        for (const char *f : {"argv", "stdin", "pid", "hang", "script-size"})
            QFile::remove(record(QString::fromLatin1(f)));
        answer("", 0);
    }

    // Restores bin-first PATH after tests such as sudoMissing have replaced it.
    void cleanup() { usePath(QFile::encodeName(fake.filePath("bin")) + ':' + originalPath); }

    void passesTheCommandAndThePasswordLine()
    {
        answer("out\n", 0);
        const PrivilegedCommand::Result r = PrivilegedCommand::run(
            QString::fromUtf8(kPassword), QStringLiteral("whoami"), {QStringLiteral("-x y")});
        QCOMPARE(r.outcome, PrivilegedCommand::Outcome::Succeeded);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.standardOutput, QByteArray("out\n"));
        // -k stops cached credentials from being used, -S reads the password from stdin, and the
        // prompt is empty. "--" ends sudo's options, so "-x y" stays one argument and the command
        // name cannot be taken as an option.
        QCOMPARE(recordedArguments(),
                 (QStringList{"-k", "-S", "--prompt=", "--", "whoami", "-x y"}));
        // The password reached standard input unchanged, with one line end, and the input was
        // closed (the stand-in's "cat" returned).
        QCOMPARE(read(QStringLiteral("stdin")), QByteArray(kPassword) + '\n');
        // The password travels only through stdin, so its "touch" must not appear among the
        // arguments.
        QVERIFY(!read(QStringLiteral("argv")).contains("touch"));
    }

    // Credentials a command takes on its command line (pptpsetup's) reach sudo's arguments
    // but not the log, also when the command fails.
    void secretArgumentsKeptOutOfTheLog_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("succeeded") << 0;
        QTest::newRow("failed") << 2;
    }

    void secretArgumentsKeptOutOfTheLog()
    {
        QFETCH(int, status);
        answer("", status);
        // Enables every tarnwick logging category so that MessageLog captures the runner's
        // argument logging; the rules are reset right after.
        QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*=true"));
        MessageLog::start();
        const PrivilegedCommand::Result r = PrivilegedCommand::run(
            QString::fromUtf8(kPassword), QStringLiteral("pptpsetup"),
            {"--username", "code314", "--password", "secret271", "--encrypt"},
            PrivilegedCommand::DefaultTimeoutMs, {1, 3});
        MessageLog::stop();
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(r.succeeded(), status == 0);
        // mid(4) skips sudo's four options (-k, -S, --prompt=, --). The real values must still
        // reach sudo in both rows.
        QCOMPARE(recordedArguments().mid(4), (QStringList{"pptpsetup", "--username", "code314",
                                                          "--password", "secret271", "--encrypt"}));
        const QString log = MessageLog::lines().join(QLatin1Char('\n'));
        QVERIFY2(log.contains(QStringLiteral("\"--username\", \"<hidden>\", \"--password\", "
                                             "\"<hidden>\", \"--encrypt\"")),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("code314")));
        QVERIFY(!log.contains(QStringLiteral("secret271")));
    }

    void reportsTheExitStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused password") << 1;
        QTest::newRow("command failed") << 3;
        QTest::newRow("command not found") << 127;
    }

    // Statuses 1, 3 and 127 all come back as Failed, with the exit code passed through unchanged.
    void reportsTheExitStatus()
    {
        QFETCH(int, status);
        answer("", status);
        const PrivilegedCommand::Result r =
            PrivilegedCommand::run(QStringLiteral("x"), QStringLiteral("true"), {});
        QCOMPARE(r.outcome, PrivilegedCommand::Outcome::Failed);
        QCOMPARE(r.exitCode, status);
        QVERIFY(!r.succeeded());
    }

    void sudoMissing()
    {
        QTemporaryDir empty;
        // An empty directory as the whole PATH, so no sudo can be found.
        usePath(QFile::encodeName(empty.path()));
        QElapsedTimer t;
        t.start();
        const PrivilegedCommand::Result r =
            PrivilegedCommand::run(QStringLiteral("x"), QStringLiteral("whoami"), {});
        QCOMPARE(r.outcome, PrivilegedCommand::Outcome::FailedToStart);
        // A sudo that cannot start must be reported at once, not after the default time limit runs
        // out.
        QVERIFY(t.elapsed() < 5000);
        // Each SystemManager operation built on the runner reports false in this case too.
        QVERIFY(!SystemManager::checkRootPassword(QStringLiteral("x")));
        QVERIFY(!SystemManager::iptablesRulesOn(QStringLiteral("x"), false, nullptr, QString(), 0));
        QVERIFY(!SystemManager::iptablesRulesOff(QStringLiteral("x"), nullptr, QString(), 0));
    }

    void timeLimit()
    {
        // With the hang file present, the script execs into sleep before reading stdin, so only
        // the 1500 ms limit can end the run.
        QFile(record(QStringLiteral("hang"))).open(QIODevice::WriteOnly);
        QElapsedTimer t;
        t.start();
        const PrivilegedCommand::Result r =
            PrivilegedCommand::run(QStringLiteral("x"), QStringLiteral("whoami"), {}, 1500);
        QCOMPARE(r.outcome, PrivilegedCommand::Outcome::TimedOut);
        QVERIFY(t.elapsed() >= 1500);
        QVERIFY(t.elapsed() < 10000);
        // The stand-in (exec'd into sleep) was stopped, not left behind.
        const int pid = read(QStringLiteral("pid")).trimmed().toInt();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 5000);
    }

    void lineEndInPasswordRefused_data()
    {
        QTest::addColumn<QString>("password");
        // Line feed, carriage return and NUL could each end or cut the password line that sudo
        // reads.
        QTest::newRow("line feed") << QStringLiteral("right\nmore");
        QTest::newRow("carriage return") << QStringLiteral("right\r");
        QTest::newRow("NUL") << QString(QStringLiteral("right")) + QChar(0);
    }

    void lineEndInPasswordRefused()
    {
        QFETCH(QString, password);
        const PrivilegedCommand::Result r =
            PrivilegedCommand::run(password, QStringLiteral("whoami"), {});
        QCOMPARE(r.outcome, PrivilegedCommand::Outcome::Refused);
        // Refused before sudo is started, so the script never wrote argv.
        QVERIFY(!QFile::exists(record(QStringLiteral("argv"))));
    }

    void checkRootPassword_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("accepted");
        // Only the row with status 0 and output "root\n" is accepted. A capitalised name, empty
        // output, another user, or "root" with a failing status are all rejected.
        QTest::newRow("root") << QByteArray("root\n") << 0 << true;
        QTest::newRow("empty output") << QByteArray() << 0 << false;
        QTest::newRow("capital R") << QByteArray("Root\n") << 0 << false;
        QTest::newRow("root, but sudo failed") << QByteArray("root\n") << 1 << false;
        QTest::newRow("another user") << QByteArray("alex\n") << 0 << false;
    }

    void checkRootPassword()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        QFETCH(bool, accepted);
        answer(output, status);
        QCOMPARE(SystemManager::checkRootPassword(QString::fromUtf8(kPassword)), accepted);
        // The check runs whoami with no arguments of its own.
        QCOMPARE(recordedArguments(), (QStringList{"-k", "-S", "--prompt=", "--", "whoami"}));
    }

    // The words each argument form gives its script.
    void scriptWords_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("on: server")
            << true << "192.0.2.10"
            << "udp" << 1194 << false << QStringList{"192.0.2.10", "udp", "1194"};
        QTest::newRow("on: server, all")
            << true << "192.0.2.10"
            << "udp" << 1194 << true << QStringList{"192.0.2.10", "udp", "1194", "all"};
        QTest::newRow("on: tcp, port 1")
            << true << "198.51.100.1"
            << "tcp" << 1 << false << QStringList{"198.51.100.1", "tcp", "1"};
        QTest::newRow("on: port 65535")
            << true << "198.51.100.1"
            << "tcp" << 65535 << false << QStringList{"198.51.100.1", "tcp", "65535"};
        // "null" here means a null address pointer. With a null address, or with an empty
        // protocol, the script gets no words at all, even when all is set.
        QTest::newRow("on: null address, all") << true << "null"
                                               << "udp" << 1194 << true << QStringList();
        QTest::newRow("on: empty protocol, all") << true << "192.0.2.10"
                                                 << "" << 1194 << true << QStringList();
        // Even an IPv6 address with an empty protocol and port 0 yields no words.
        QTest::newRow("on: empty protocol, bad address") << true << "2001:db8::1"
                                                         << "" << 0 << false << QStringList();
        QTest::newRow("off: server")
            << false << "192.0.2.10"
            << "tcp" << 443 << false << QStringList{"192.0.2.10", "tcp", "443"};
        QTest::newRow("off: null address") << false << "null"
                                           << "tcp" << 443 << false << QStringList();
    }

    void scriptWords()
    {
        QFETCH(bool, on);
        QFETCH(QString, address);
        QFETCH(QString, protocol);
        QFETCH(int, port);
        QFETCH(bool, all);
        QFETCH(QStringList, words);
        QVERIFY(RunDirectory::ensure());
        const QString script =
            on ? QStringLiteral("iptables_rules_on") : QStringLiteral("iptables_rules_off");
        // A stale copy: the operation writes the script afresh before running it.
        const QString path = RunDirectory::filePath(script);
        QFile::remove(path);
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale\n");
        stale.close();

        QHostAddress ip(address);
        // The "null" row passes a null pointer instead of an address.
        QHostAddress *ipp = address == QLatin1String("null") ? nullptr : &ip;
        const bool ok =
            on ? SystemManager::iptablesRulesOn(QStringLiteral("pw"), all, ipp, protocol, port)
               : SystemManager::iptablesRulesOff(QStringLiteral("pw"), ipp, protocol, port);
        QVERIFY(ok);
        QCOMPARE(recordedArguments(),
                 QStringList({"-k", "-S", "--prompt=", "--", "bash", path}) + words);
        // The size the script recorded must equal the resource after the host placeholder is
        // replaced with the host set in initTestCase. A stale file left in place would have
        // recorded 6 bytes.
        QFile resource(QStringLiteral(":/scripts/") + script);
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QByteArray expected = resource.readAll();
        expected.replace("__VELQORN_HOST__", "203.0.113.10");
        QCOMPARE(read(QStringLiteral("script-size")).trimmed().toInt(), expected.size());

        // The script's failure is the operation's failure.
        answer("", 1);
        QVERIFY(
            !(on ? SystemManager::iptablesRulesOn(QStringLiteral("pw"), all, ipp, protocol, port)
                 : SystemManager::iptablesRulesOff(QStringLiteral("pw"), ipp, protocol, port)));
    }

    // An unusable web API host setting: no on-script is written, nothing runs as root.
    void badWebApiHost()
    {
        QSettings settings(QStringLiteral("Mistreel"), QStringLiteral("Tarnwick"));
        // A host holding quotes and a command. sync writes it out before SystemManager reads the
        // setting through its own QSettings.
        settings.setValue(QStringLiteral("webApiHost"), QStringLiteral("x\"; touch /tmp/y; \""));
        settings.sync();
        QVERIFY(
            !SystemManager::iptablesRulesOn(QStringLiteral("pw"), false, nullptr, QString(), 0));
        QVERIFY(!QFile::exists(record(QStringLiteral("argv"))));
        // Puts back the host that the other tests expect.
        settings.setValue(QStringLiteral("webApiHost"), QStringLiteral("203.0.113.10"));
    }
};

TARNWICK_TEST_MAIN(PrivilegedCommandTest)

#include "tst_privilegedcommand.moc"
