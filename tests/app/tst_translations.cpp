// The interface language's texts: the views' catalogue and Qt's own, which carry the standard
// buttons, the QML engine's and the controls' texts, load together for Russian and not at all
// for any other language; the real client loads them at start-up from its stored language.
#include "app/resources.h"
#include "app/translations.h"
#include "settings/settingskeys.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {

const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:54645"));

QString translated(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void install_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("russian");
        QTest::newRow("ru") << "ru" << true;
        QTest::newRow("en") << "en" << false;
        QTest::newRow("no language") << "" << false;
        // Languages are compared exactly.
        QTest::newRow("RU") << "RU" << false;
        QTest::newRow("ru_RU") << "ru_RU" << false;
    }

    void install()
    {
        QFETCH(QString, language);
        QFETCH(bool, russian);
        auto owner = std::make_unique<QObject>();
        const QStringList loaded = Translations::install(language, owner.get());
        if (!russian) {
            QVERIFY2(loaded.isEmpty(), qPrintable(loaded.join(' ')));
            QCOMPARE(translated("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
            QCOMPARE(translated("main", "Quit"), QStringLiteral("Quit"));
            return;
        }
        // Debian 12 ships no Russian catalogue for Qt Quick Controls 2; the others are there.
        for (const char *name : {"qtbase", "qtdeclarative", "qtquickcontrols", "TarnwickVPN"})
            QVERIFY2(loaded.contains(QLatin1String(name)), name);
        QCOMPARE(translated("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
        QCOMPARE(translated("QMessageBox", "Show Details..."),
                 QString::fromUtf8("Показать подробности..."));
        QCOMPARE(translated("EditMenu_base", "&Copy"), QString::fromUtf8("&Копировать"));
        QCOMPARE(translated("QQuickAnchors", "Cannot anchor item to self."),
                 QString::fromUtf8("Невозможно привязать элемент к самому себе."));
        QCOMPARE(translated("main", "Quit"), QString::fromUtf8("Выход"));
        // With their owner the translators are gone again.
        owner.reset();
        QCOMPARE(translated("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(translated("main", "Quit"), QStringLiteral("Quit"));
    }

    // The real client with Russian stored: its start-up loads Qt's catalogues beside its own.
    void clientLoadsThemAtStart()
    {
        PrivateNetwork network;
        QString why;
        if (!network.start(&why))
            QSKIP(qPrintable(why));
        TestHome home;
        QSettings settings(home.configDir() + QLatin1Char('/') + SettingsKey::organisation() +
                               QLatin1Char('/') + SettingsKey::application() +
                               QStringLiteral(".conf"),
                           QSettings::IniFormat);
        settings.setValue(SettingsKey::lang(), QStringLiteral("ru"));
        settings.sync();
        QProcessEnvironment env = home.clientEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString client = TestSupport::binaryDir() + QStringLiteral("/tarnwick-vpn");
        QProcess process;
        OutputWatcher output(process);
        process.setProcessEnvironment(env);
        network.startIn(process, client, {});
        QVERIFY2(output.waitFor(listening, 30000), qPrintable(output.text()));
        for (const char *name : {"qtbase", "qtdeclarative", "qtquickcontrols", "TarnwickVPN"})
            QVERIFY2(
                output.text().contains(QStringLiteral("%1: loaded from").arg(QLatin1String(name))),
                qPrintable(output.text()));

        QProcess second;
        second.setProcessEnvironment(env);
        network.startIn(second, client, {QStringLiteral("--exit")});
        QVERIFY(second.waitForFinished(15000));
        QVERIFY2(process.waitForFinished(10000), "--exit did not end the client");
        QCOMPARE(process.exitCode(), 0);
    }
};

int main(int argc, char *argv[])
{
    TestSupport::requireLauncher();
    initTarnwickResources();
    QCoreApplication app(argc, argv);
    TestSupport::setClientNames();
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_translations.moc"
