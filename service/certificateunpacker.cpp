/*
 * Unpacks an archive into a folder by running unzip as a child process and reports the outcome
 * through one finished() signal. start() clears the target and launches the process;
 * processFinished() turns a normal exit, a crash or a non-zero code into that signal, and
 * processError() covers only a failed launch. After a clean exit, holdsOnlyFilesAndFolders() walks
 * the folder with lstat and removes it if anything else is found.
 */
#include "service/certificateunpacker.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcUnpack, "tarnwick.unpack")

namespace {

// lstat does not follow links, so a symlink pointing at a folder counts as no folder here.
bool isFolderNoLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every entry below `dir` is a regular file or a folder; a folder that cannot be read fails.
bool walk(const QByteArray &dir, int depth)
{
    // Trees nested more than 64 levels deep fail instead of recursing without bound.
    if (depth > 64)
        return false;
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return false;
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on error; errno is cleared first so that only a
        // real error, with errno set, makes the walk fail.
        errno = 0;
        const dirent *entry = ::readdir(d);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray path = dir + '/' + entry->d_name;
        struct stat st;
        // A symlink entry is seen as a link rather than as its target, so it ends up in the "not
        // regular" branch and fails.
        if (::lstat(path.constData(), &st) != 0)
            ok = false;
        else if (S_ISDIR(st.st_mode))
            ok = walk(path, depth + 1);
        else if (!S_ISREG(st.st_mode))
            ok = false;
    }
    ::closedir(d);
    return ok;
}

} // namespace

CertificateUnpacker::CertificateUnpacker(QObject *parent) : QObject(parent)
{
    // Only standard output is discarded; standard error is kept and quoted, cut to 400 bytes, in
    // the warning for a non-zero exit.
    process.setStandardOutputFile(QProcess::nullDevice());
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &CertificateUnpacker::processFinished);
    connect(&process, &QProcess::errorOccurred, this, &CertificateUnpacker::processError);
}

bool CertificateUnpacker::start(const QString &archive, const QString &target)
{
    if (isRunning()) {
        qCDebug(lcUnpack, "an unpacking is still running");
        return false;
    }
    folder = target;
    // Removes the folder's entries without following symlinks.
    if (QFileInfo(folder).isSymLink())
        QFile::remove(folder);
    else
        QDir(folder).removeRecursively();
    process.start(program, {archive, QStringLiteral("-d"), folder}, QIODevice::ReadWrite);
    process.closeWriteChannel();
    return true;
}

void CertificateUnpacker::processFinished(int exitCode, QProcess::ExitStatus status)
{
    const QByteArray errors = process.readAllStandardError();
    if (status != QProcess::NormalExit) {
        qCWarning(lcUnpack, "unzip did not end normally");
        emit finished(failedCode);
        return;
    }
    if (exitCode != 0) {
        qCWarning(lcUnpack, "unzip ended with %d: %s", exitCode, errors.left(400).constData());
        emit finished(exitCode);
        return;
    }
    // Even a zero exit code is refused if the walk finds, for example, one symlink entry; the
    // folder is then removed and failedCode is emitted.
    if (!holdsOnlyFilesAndFolders(folder)) {
        qCWarning(lcUnpack, "the unpacked folder holds a symlink or a special file: removed");
        if (QFileInfo(folder).isSymLink())
            QFile::remove(folder);
        else
            QDir(folder).removeRecursively();
        emit finished(failedCode);
        return;
    }
    emit finished(0);
}

void CertificateUnpacker::processError(QProcess::ProcessError error)
{
    // Only a failed start comes without finished().
    if (error == QProcess::FailedToStart) {
        qCWarning(lcUnpack, "unzip could not be started: %s", qPrintable(process.errorString()));
        emit finished(failedCode);
    }
}

bool CertificateUnpacker::holdsOnlyFilesAndFolders(const QString &path)
{
    return isFolderNoLink(path) && walk(QFile::encodeName(path), 0);
}
