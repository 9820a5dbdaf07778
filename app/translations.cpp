#include "app/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcTranslations, "tarnwick.translations")

namespace {

// Qt's catalogues that hold texts the views show: standard buttons and dialogs (qtbase), the
// QML engine (qtdeclarative), Qt Quick Controls 1 with the dialogs' own views (qtquickcontrols)
// and Qt Quick Controls 2 (qtquickcontrols2, for the languages Qt has one for).
const char *const kQtCatalogues[] = {"qtbase", "qtdeclarative", "qtquickcontrols",
                                     "qtquickcontrols2"};

} // namespace

QStringList Translations::install(const QString &language, QObject *owner)
{
    QStringList loaded;
    if (language != QLatin1String("ru"))
        return loaded;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const auto add = [&](const QString &name, const QString &folder) {
        auto *translator = new QTranslator(owner);
        if (translator->load(russian, name, QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            loaded << name;
            qCDebug(lcTranslations, "%s: loaded from %s", qPrintable(name), qPrintable(folder));
        } else {
            qCDebug(lcTranslations, "%s: none in %s", qPrintable(name), qPrintable(folder));
            delete translator;
        }
    };
    for (const char *name : kQtCatalogues)
        add(QLatin1String(name), QStringLiteral(TARNWICK_QT_TRANSLATIONS_DIR));
    if (!loaded.contains(QLatin1String("qtbase")))
        qCInfo(lcTranslations, "Qt's own Russian texts are not installed (qttranslations5-l10n): "
                               "its standard buttons stay English");
    // Installed last, so it is searched first.
    add(QStringLiteral("TarnwickVPN"), QStringLiteral(":/translations"));
    return loaded;
}
