#pragma once

#include <QString>
#include <QStringList>

class QObject;

// The texts of the interface language: the views' own catalogue and Qt's own (the standard
// buttons and dialogs, the QML engine, the controls), installed on the application before the
// views load. Russian is the only language with catalogues; any other language keeps the
// English texts.
namespace Translations {

// Installs the catalogues of `language` ("ru"), owned by `owner`, and returns the names of
// those that loaded ("qtbase", "qtdeclarative", "qtquickcontrols", "TarnwickVPN"...). Qt's
// come from its installation (Debian's qttranslations5-l10n); without them Qt's own texts
// stay English.
QStringList install(const QString &language, QObject *owner);

} // namespace Translations
