#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Unpacks the configuration archive into its folder with unzip, as a child process.
//
// unzip runs with its standard input closed, so that a question (an entry that is there twice)
// ends it instead of waiting for ever. The folder is later read by OpenVPN as root: after a
// clean exit it must hold nothing but regular files and folders, or it is removed and the
// unpacking counts as failed.
class CertificateUnpacker : public QObject
{
    Q_OBJECT
public:
    explicit CertificateUnpacker(QObject *parent = nullptr);

    // Exit code reported when unzip could not start or crashed, or the folder was refused.
    static const int failedCode = -1;

    // Removes `folder` with everything in it, then unpacks `archive` into it. False, with
    // nothing done, while an unpacking is still running.
    bool start(const QString &archive, const QString &folder);
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // "/usr/bin/unzip" unless changed.
    void setProgram(const QString &program) { this->program = program; }

    // True when `folder` is a folder (no symlink) holding only regular files and folders.
    static bool holdsOnlyFilesAndFolders(const QString &folder);

signals:
    // unzip's exit code, or failedCode; 0 only for a clean, accepted folder.
    void finished(int exitCode);

private:
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void processError(QProcess::ProcessError error);

    QProcess process;
    QString program = QStringLiteral("/usr/bin/unzip");
    QString folder;
};
