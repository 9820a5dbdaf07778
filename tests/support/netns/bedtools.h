#pragma once

// Tools shared by the bed's C++ drivers: the firewall's tables in a comparable form, their
// goldens, and a sudo that records how it was called.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace NetnsBed {

// iptables-save output without comments and counters. A table other than filter that holds
// no rule and only ACCEPT policies is left out: it behaves as if it were not there, and once
// made it stays in the namespace.
inline QString normalisedTables(const QByteArray &save)
{
    static const QRegularExpression counters(QStringLiteral(" \\[\\d+:\\d+\\]$"));
    QStringList out;
    QStringList table;
    bool empty = true;
    for (QString line : QString::fromUtf8(save).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
            continue;
        line.remove(counters);
        if (line.startsWith(QLatin1Char('*'))) {
            table = QStringList{line};
            empty = line != QLatin1String("*filter");
            continue;
        }
        table << line;
        if (line.startsWith(QLatin1Char('-')) ||
            (line.startsWith(QLatin1Char(':')) && !line.endsWith(QLatin1String(" ACCEPT"))))
            empty = false;
        if (line == QLatin1String("COMMIT")) {
            if (!empty)
                out += table;
            table.clear();
        }
    }
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Golden `name` of the resource folder `folder`, or a line naming it when there is none.
inline QString golden(const QString &folder, const QString &name)
{
    QFile f(folder + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll())
                                       : QStringLiteral("(no golden %1)").arg(name);
}

// A sudo first on PATH that records its arguments and environment, then runs the real one.
// Each call appends "argv: [ARG] [ARG]..." and the environment, one variable a line.
class RecordingSudo
{
public:
    // Installs the wrapper in folder `dir` and puts it first on this process's PATH.
    bool install(const QString &dir)
    {
        m_dir = dir + QStringLiteral("/recording-bin");
        QDir().mkpath(m_dir);
        m_log = dir + QStringLiteral("/sudo-calls.log");
        QFile script(m_dir + QStringLiteral("/sudo"));
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        script.write("#!/bin/sh\n"
                     "{ printf 'argv:'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo;\n"
                     "  tr '\\0' '\\n' < /proc/$$/environ; echo; } >> '" +
                     QFile::encodeName(m_log) +
                     "'\n"
                     "exec /usr/bin/sudo \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(m_log);
        remove();
        qputenv("PATH", QFile::encodeName(m_dir) + ':' + qgetenv("PATH"));
        return true;
    }

    // Takes the wrapper off PATH again.
    void remove()
    {
        if (m_dir.isEmpty())
            return;
        const QByteArray prefix = QFile::encodeName(m_dir) + ':';
        const QByteArray path = qgetenv("PATH");
        if (path.startsWith(prefix))
            qputenv("PATH", path.mid(prefix.size()));
    }

    QString logPath() const { return m_log; }
    QByteArray calls() const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString m_dir;
    QString m_log;
};

} // namespace NetnsBed
