#pragma once

#include <QString>
#include <QStringList>

// A font configuration of the test's own: fontconfig sees only the font files of the named
// Debian packages (as on a fresh machine that has only those), with the machine's own rules
// (aliases such as "Arial" to a metric-compatible face, hinting) and a private cache.
namespace TestFonts {

// Writes the configuration under the test's TMPDIR and points FONTCONFIG_FILE at it. Call
// before the application object exists. False, with a reason in *why, when a package is not
// installed or holds no font file.
bool useOnly(const QStringList &packages, QString *why);

// The font families that the application's font database holds.
QStringList families();

} // namespace TestFonts
