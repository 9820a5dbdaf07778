/*
 * Builds a font setup of the test's own. Each .ttf and .otf file that dpkg-query lists for each
 * named package is symlinked into one folder under the temporary path. A fonts.conf naming that
 * folder, a private cache and the system conf.d rules is then written and exported through
 * FONTCONFIG_FILE. families() reports what the font database built from it.
 */
#include "tests/support/testfonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QProcess>

bool TestFonts::useOnly(const QStringList &packages, QString *why)
{
    const QString base = QDir::tempPath() + QStringLiteral("/test-fonts");
    const QString fontDir = base + QStringLiteral("/fonts");
    // Removing the old tree first drops links left by an earlier call, so only the packages named
    // now are seen.
    QDir(base).removeRecursively();
    if (!QDir().mkpath(fontDir) || !QDir().mkpath(base + QStringLiteral("/cache"))) {
        *why = QStringLiteral("no folder for the fonts under ") + base;
        return false;
    }
    for (const QString &package : packages) {
        QProcess query;
        query.start(QStringLiteral("dpkg-query"), {QStringLiteral("-L"), package});
        if (!query.waitForFinished(30000) || query.exitCode() != 0) {
            *why = package + QStringLiteral(" is not installed");
            return false;
        }
        int linked = 0;
        const QStringList files = QString::fromLocal8Bit(query.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Only the file suffix decides. A link whose name already exists fails and is not counted,
        // and a package is refused only when none of its files linked.
        for (const QString &file : files) {
            const QString suffix = QFileInfo(file).suffix().toLower();
            if (suffix != QLatin1String("ttf") && suffix != QLatin1String("otf"))
                continue;
            if (QFile::link(file, fontDir + QLatin1Char('/') + QFileInfo(file).fileName()))
                ++linked;
        }
        if (linked == 0) {
            *why = package + QStringLiteral(" holds no font file");
            return false;
        }
    }
    const QString config = base + QStringLiteral("/fonts.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("cannot write ") + config;
        return false;
    }
    file.write(QStringLiteral("<?xml version=\"1.0\"?>\n"
                              "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                              "<fontconfig>\n"
                              "  <dir>%1</dir>\n"
                              "  <cachedir>%2/cache</cachedir>\n"
                              "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                              "</fontconfig>\n")
                   .arg(fontDir, base)
                   .toUtf8());
    file.close();
    // The variable is set last, once the file is complete, so any failure above leaves the
    // environment untouched.
    qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    return true;
}

QStringList TestFonts::families()
{
    return QFontDatabase().families();
}
