/*
 * Reads and writes files through raw descriptors opened with O_NOFOLLOW, so a symbolic link at the
 * path makes open fail rather than be followed. replace and append both open the file and then
 * hand the descriptor to writeAll. readRegular checks its descriptor and then lets QFile own and
 * close it.
 */
#include "base/privatefile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        // A signal before anything is written is retried. A result of 0 falls into the false
        // return below, so the loop cannot spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

bool replace(const QString &path, const QByteArray &data)
{
    const QByteArray name = QFile::encodeName(path);
    // Removing first lets the O_EXCL create succeed. ENOENT only means there was nothing to
    // remove.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, data);
    // close can report a failed write, so its result counts too.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

bool append(const QString &path, const QByteArray &data)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && writeAll(fd, data);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

bool readRegular(const QString &path, QByteArray *content)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    // Once this open succeeds, QFile owns fd and closes it. Only on failure is it closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    *content = file.readAll();
    const bool ok = file.error() == QFileDevice::NoError;
    file.close();
    return ok;
}

} // namespace PrivateFile
