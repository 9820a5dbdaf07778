#include "base/rundirectory.h"

#include "base/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRunDir, "tarnwick.rundir")

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString RunDirectory::path()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        QString base = QFile::decodeName(runtime);
        while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
            base.chop(1);
        return base + QStringLiteral("/tarnwick-vpn");
    }
    // Without a runtime folder: a place in the user's own cache folder, which no other user can
    // claim first (a fixed name in a shared temporary folder could be).
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/tarnwick-vpn");
}

QString RunDirectory::filePath(const QString &name)
{
    return path() + QLatin1Char('/') + name;
}

bool RunDirectory::ensure(QString *error)
{
    const QString dir = path();
    const QByteArray native = QFile::encodeName(dir);
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("run directory %1: %2").arg(dir, why);
        return false;
    };

    if (qgetenv("XDG_RUNTIME_DIR").isEmpty()) {
        // The cache folder it lies in is made for it when missing, for the user alone.
        const QByteArray parent = QFile::encodeName(QFileInfo(dir).path());
        if (::mkdir(parent.constData(), 0700) != 0 && errno != EEXIST)
            return fail(QStringLiteral("its folder cannot be created (%1)").arg(errnoText()));
    }
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("cannot be created (%1)").arg(errnoText()));

    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0)
        return fail(QStringLiteral("cannot be examined (%1)").arg(errnoText()));
    if (S_ISLNK(st.st_mode))
        return fail(QStringLiteral("is a symbolic link; refusing to use it"));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("is not a directory; refusing to use it"));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("belongs to user id %1, not to this user; refusing to use it")
                        .arg(st.st_uid));

    // Re-check through a descriptor that cannot follow a link swapped in since lstat, and
    // tighten the mode on that very directory.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("cannot be opened (%1)").arg(errnoText()));
    struct stat fst
    {
    };
    bool ok = ::fstat(fd, &fst) == 0 && fst.st_dev == st.st_dev && fst.st_ino == st.st_ino &&
              fst.st_uid == ::geteuid();
    if (ok && (fst.st_mode & 07777) != 0700) {
        qCInfo(lcRunDir, "run directory mode %o tightened to 0700", unsigned(fst.st_mode & 07777));
        ok = ::fchmod(fd, 0700) == 0;
    }
    ::close(fd);
    if (!ok)
        return fail(QStringLiteral("changed while being checked or its mode cannot be set"));
    return true;
}

bool RunDirectory::replaceFile(const QString &name, const QByteArray &contents, unsigned mode)
{
    const QByteArray target = QFile::encodeName(filePath(name));
    QByteArray tmpl = QFile::encodeName(filePath(QLatin1Char('.') + name + ".XXXXXX"));
    // mkostemp creates the file with O_CREAT|O_EXCL: a name planted in the meantime is never
    // opened through.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcRunDir, "cannot create a file in the run directory: %s", std::strerror(errno));
        return false;
    }
    bool ok = PrivateFile::writeAll(fd, contents) && ::fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        // The old copy goes first (a symlink is removed, not followed); rename then puts the new
        // regular file in its place.
        if (::unlink(target.constData()) != 0 && errno != ENOENT)
            ok = false;
        ok = ok && ::rename(tmpl.constData(), target.constData()) == 0;
    }
    if (!ok) {
        qCWarning(lcRunDir, "cannot write %s: %s", target.constData(), std::strerror(errno));
        ::unlink(tmpl.constData());
    }
    return ok;
}

bool RunDirectory::scriptResource(const QString &name, QByteArray *text)
{
    QFile resource(QStringLiteral(":/scripts/") + name);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(lcRunDir, "resource %s is missing", qPrintable(resource.fileName()));
        return false;
    }
    *text = resource.readAll();
    return true;
}
