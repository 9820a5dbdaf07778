/*
 * Checks the resource set that main registers before anything else runs. It scans every QML file
 * under ":/" for quoted image and flag paths and checks that each one exists. It decodes a fixed
 * list of images and checks their format, size and opacity. It checks that both flag folders hold
 * the same 215 validly named files at one pixel size per folder, and samples colours in a few
 * flags. It also checks that the Russian translation and an empty qt.conf are present.
 */
#include "app/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// The resource inventory: every image and flag the views use is in the resource set at the size
// the views are laid out for, and both flag folders hold the same 215 names.
class TestResources : public QObject
{
    Q_OBJECT

private:
    // Recursive walk of the whole resource tree, so QML files in any subfolder are found; both
    // initTestCase and pathsUsedByTheViews rely on this list.
    static QStringList qmlFiles()
    {
        QStringList files;
        QDirIterator it(QStringLiteral(":/"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

private slots:
    // Runs before every other slot, so a resource set that was never registered fails here once
    // instead of in every later check.
    void initTestCase() { QVERIFY(qmlFiles().contains(QStringLiteral(":/mainQml/main.qml"))); }

    void images_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("bigLogo") << ":/images/bigLogo.png" << QSize(92, 91);
        QTest::newRow("Shield_disconnected") << ":/images/Shield_disconnected.png" << QSize(59, 72);
        QTest::newRow("Shield_loading") << ":/images/Shield_loading.png" << QSize(59, 72);
        QTest::newRow("Shield_connected") << ":/images/Shield_connected.png" << QSize(59, 72);
        QTest::newRow("buy") << ":/images/buy.png" << QSize(22, 25);
        QTest::newRow("support") << ":/images/support.ico" << QSize(27, 27);
        QTest::newRow("setting") << ":/images/setting.png" << QSize(27, 27);
        QTest::newRow("question_mark") << ":/images/question_mark.png" << QSize(13, 13);
        QTest::newRow("arr_left") << ":/images/arr_left.ico" << QSize(24, 24);
        QTest::newRow("arr_right") << ":/images/arr_right.ico" << QSize(24, 24);
        QTest::newRow("tray icon") << ":/tarnwick.png" << QSize(66, 65);
    }

    // reader.format() looks at the file's content, so a PNG saved under a .ico name fails the
    // format comparison. The loop counts pixels with alpha above 200, and more than a fifth must
    // be opaque: for 27x27, 729 / 5 is 145 in integer division, so at least 146 opaque pixels are
    // needed.
    void images()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImageReader reader(path);
        QCOMPARE(reader.format(),
                 path.endsWith(QLatin1String(".ico")) ? QByteArray("ico") : QByteArray("png"));
        if (path.endsWith(QLatin1String(".ico")))
            QCOMPARE(reader.imageCount(), 1);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), size);
        // Drawn on transparency, never an empty canvas.
        QVERIFY(image.hasAlphaChannel());
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += image.pixelColor(x, y).alpha() > 200 ? 1 : 0;
        QVERIFY(opaque > image.width() * image.height() / 5);
    }

    // Every image path that a view names exists in the resource set.
    void pathsUsedByTheViews()
    {
        // Group 1 holds the text inside the double quotes: a "qrc:/" or "../" path into images,
        // flags24 or flags64, or exactly the tray icon path. Example: "../images/buy.png" is
        // captured, becomes "/images/buy.png" after the replacements below, and is checked as
        // ":/images/buy.png".
        const QRegularExpression pattern(QStringLiteral(
            "\"((?:qrc:|\\.\\.)/(?:images|flags24|flags64)/[^\"]*|qrc:/tarnwick\\.png)\""));
        int found = 0;
        for (const QString &file : qmlFiles()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            auto it = pattern.globalMatch(text);
            while (it.hasNext()) {
                QString path = it.next().captured(1);
                if (path.endsWith(QLatin1Char('/')))
                    continue; // a folder joined with a code at run time
                path.replace(QStringLiteral("qrc:"), QString())
                    .replace(QStringLiteral(".."), QString());
                QVERIFY2(QFile::exists(QLatin1Char(':') + path),
                         qPrintable(file + QStringLiteral(": ") + path));
                ++found;
            }
        }
        // A lower bound, so a pattern that stops matching the views' syntax fails here instead of
        // passing with zero checks.
        QVERIFY(found >= 8);
    }

    void flags_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("flags24") << "flags24" << 24 << 17;
        QTest::newRow("flags64") << "flags64" << 64 << 43;
    }

    void flags()
    {
        QFETCH(QString, folder);
        QFETCH(int, width);
        QFETCH(int, height);
        // QDir sorts by name by default, so this list and the one read from the other folder on
        // the last line come back in the same order and can be compared element by element.
        const QStringList names = QDir(QLatin1Char(':') + folder).entryList(QDir::Files);
        QCOMPARE(names.size(), 215);
        for (const char *n : {"GB.png", "UK.png", "EU.png", "IC.png", "XK.png", "GE-AB.png",
                              "unknown.png", "RU.png", "US.png", "DE.png", "ZW.png", "AD.png"})
            QVERIFY2(names.contains(QLatin1String(n)), n);
        for (const QString &name : names) {
            // Every name must be two capital letters plus ".png", except "unknown.png" and
            // "GE-AB.png", which the list above requires to be present.
            QVERIFY2(
                name == QLatin1String("unknown.png") || name == QLatin1String("GE-AB.png") ||
                    QRegularExpression(QStringLiteral("^[A-Z]{2}\\.png$")).match(name).hasMatch(),
                qPrintable(name));
            const QImage image(QLatin1Char(':') + folder + QLatin1Char('/') + name);
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.width(), width);
            QCOMPARE(image.height(), height);
        }
        // Same names in both folders.
        const QString other = folder == QLatin1String("flags24") ? QStringLiteral(":flags64")
                                                                 : QStringLiteral(":flags24");
        QCOMPARE(QDir(other).entryList(QDir::Files), names);
    }

    // Samples the 64x43 images at x = 32, the middle column. Rows 3, 21 and 39 fall in the top,
    // middle and bottom thirds, since 43 / 3 is about 14. UK must be pixel-identical to GB by
    // QImage equality.
    void flagsAreRealFlags()
    {
        // A few colours that only the real flags have.
        const QImage de(QStringLiteral(":/flags64/DE.png"));
        QVERIFY(de.pixelColor(32, 3).lightness() < 30); // black stripe
        QVERIFY(de.pixelColor(32, 21).red() > 180);     // red stripe
        QVERIFY(de.pixelColor(32, 39).green() > 150);   // gold stripe
        const QImage jp(QStringLiteral(":/flags64/JP.png"));
        QVERIFY(jp.pixelColor(32, 21).red() > 150 && jp.pixelColor(32, 21).green() < 60);
        QVERIFY(jp.pixelColor(3, 3).lightness() > 240);
        const QImage uk(QStringLiteral(":/flags64/UK.png"));
        QCOMPARE(uk, QImage(QStringLiteral(":/flags64/GB.png")));
        const QImage ab(QStringLiteral(":/flags64/GE-AB.png"));
        QVERIFY(ab.pixelColor(60, 3).green() > 120 &&
                ab.pixelColor(60, 3).red() < 60); // green stripe
        QVERIFY(ab.pixelColor(3, 3).red() > 160 && ab.pixelColor(3, 3).green() < 60); // red canton
    }

    // The .qm file must be larger than 1000 bytes, so it is more than an empty catalogue. qt.conf
    // must exist and have size 0.
    void translation()
    {
        QFile qm(QStringLiteral(":/translations/TarnwickVPN_ru.qm"));
        QVERIFY(qm.open(QIODevice::ReadOnly));
        QVERIFY(qm.size() > 1000);
        QVERIFY(QFile::exists(QStringLiteral(":/qt/etc/qt.conf")));
        QCOMPARE(QFile(QStringLiteral(":/qt/etc/qt.conf")).size(), 0);
    }
};

// Resources and installation paths are set up before QCoreApplication is built. qExec then runs
// the private slots in declaration order, with each _data row run separately.
int main(int argc, char **argv)
{
    initTarnwickResources();
    useQtInstallationPaths();
    QCoreApplication app(argc, argv);
    TestResources test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resources.moc"
