// Every text of every window fits, in English and in Russian, with only the fonts of the
// Debian packages the test is given (TARNWICK_TEST_FONT_PACKAGES): the fonts of a fresh
// Debian 12 (DejaVu), and with the font the package recommends. A walk over each window's
// items finds what is cut (tests/support/textfit.h); each case keeps a screenshot.
#include "speedtest/speedtestmodel.h"
#include "tests/support/testfonts.h"
#include "tests/support/textfit.h"
#include "tests/support/viewsession.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace {

// Checks that the views' texts fit, with one data-driven row per window state in each language,
// plus a message-box check and a tooltip check. main limits the font database to the packages in
// TARNWICK_TEST_FONT_PACKAGES before any test runs, and exits with 77 if that fails. Each row
// opens fresh views and drives them into one state through prepare, which feeds them servers,
// speed-test rows or dialog reasons and returns the window to inspect. The row then saves a
// screenshot and asks TextFit::cutTexts for cut items, exempting the names in kMayElide.
// fontPackages splits the comma-separated list and drops empty entries.
QStringList fontPackages()
{
    return qEnvironmentVariable("TARNWICK_TEST_FONT_PACKAGES")
        .split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Items that cut long server and place names with an ellipsis (and show the whole name in a
// tooltip).
const QSet<QString> kMayElide{QStringLiteral("serverName"), QStringLiteral("serverListName"),
                              QStringLiteral("locationText"), QStringLiteral("favServerName"),
                              QStringLiteral("speedTestServerName")};

} // namespace

// Builds on ViewTest, whose openViews, closeViews, s, conWindow and userWindow are used
// throughout; each test sets language before prepare runs, so the fill helpers pick strings in the
// case's language.
class TestTextFit : public ViewTest
{
    Q_OBJECT

private:
    // Every row here uses "en" or "ru"; any value other than "ru", the empty string included,
    // counts as English.
    bool russian() const { return language == QLatin1String("ru"); }
    // Both literals are decoded as UTF-8, so the Cyrillic text survives whatever the source
    // encoding of a plain char string would suggest.
    QString inLanguage(const char *en, const char *ru) const
    {
        return russian() ? QString::fromUtf8(ru) : QString::fromUtf8(en);
    }

    // Fills the user window with four servers, the longest country name first, so the elided name
    // items are made to cut.
    void fillServers()
    {
        QVariantMap data;
        data[QStringLiteral("allServers")] = QStringList{
            inLanguage("United Kingdom of Great Britain and Northern Ireland - London 12",
                       "Соединённое Королевство Великобритании и Северной Ирландии - Лондон 12"),
            inLanguage("Germany - Frankfurt am Main", "Германия - Франкфурт-на-Майне"),
            inLanguage("Netherlands - Amsterdam", "Нидерланды - Амстердам"),
            inLanguage("United States - Los Angeles 2", "США - Лос-Анджелес 2")};
        // Ids, names and symbols line up by index: the first name pairs with id 11 and "GB", the
        // last with id 14 and "US".
        data[QStringLiteral("serversId")] = QVariantList{11, 12, 13, 14};
        data[QStringLiteral("symbols")] = QStringList{QStringLiteral("GB"), QStringLiteral("DE"),
                                                      QStringLiteral("NL"), QStringLiteral("US")};
        // The favourites are ids 11 and 14, given as strings while serversId holds ints.
        data[QStringLiteral("favServersId")] =
            QStringList{QStringLiteral("11"), QStringLiteral("14")};
        data[QStringLiteral("displayFavServers")] = false;
        s->call("setServerList", {data});
        s->call("changeCodeRemain", {112, 23});
        // The current location repeats the longest country name; the address ends in .255, the
        // widest three-digit last octet.
        s->call("setCurtNetworkData",
                {QStringLiteral("198.51.100.255"),
                 inLanguage("United Kingdom of Great Britain and Northern Ireland",
                            "Соединённое Королевство Великобритании и Северной Ирландии"),
                 QStringLiteral("GB")});
    }

    // Fills the shared speed-test model with 40 servers and enough ping rounds to give the widest
    // figures the table can show.
    void fillSpeedTest()
    {
        ServerList servers;
        const QStringList names{
            QStringLiteral("United Kingdom of Great Britain and Northern Ireland - London 12"),
            QStringLiteral("Germany - Frankfurt am Main"),
            QStringLiteral("Netherlands - Amsterdam")};
        const QStringList namesRu{QString::fromUtf8("Соединённое Королевство - Лондон 12"),
                                  QString::fromUtf8("Германия - Франкфурт-на-Майне"),
                                  QString::fromUtf8("Нидерланды - Амстердам")};
        const QStringList codes{QStringLiteral("GB"), QStringLiteral("DE"), QStringLiteral("NL")};
        // Enough rows for the table to scroll.
        for (int i = 0; i < 40; ++i) {
            // Server i cycles through the three names and codes by i % 3; e.g. i = 4 gives id 5,
            // code "DE" and "Germany - Frankfurt am Main", with address 203.0.113.219.
            ServerInfo server;
            server.setId(i + 1);
            server.setCountryCode(codes.at(i % codes.size()));
            server.setNameEn(names.at(i % names.size()));
            // namesRu is indexed by names.size(); both lists hold three entries, so the index
            // stays in range.
            server.setNameRu(namesRu.at(i % names.size()));
            server.setPublicIps({QHostAddress(QStringLiteral("203.0.113.%1").arg(215 + i))});
            servers.append(server);
        }
        // The model is a single instance shared by every row, so its old results are cleared
        // before this row's rounds are applied.
        SpeedTestModel *model = SpeedTestModel::instance();
        model->setServers(servers, language);
        model->clearResults();
        // The widest figures the table shows: three-digit counts and four-digit times.
        for (int round = 0; round < 100; ++round) {
            PingResults results;
            // The first server gets the same result every round; only the second alternates,
            // succeeding on even rounds, 50 of the 100.
            results.insert(QStringLiteral("203.0.113.215"), PingResult{true, 255, 1000});
            results.insert(QStringLiteral("203.0.113.216"), PingResult{round % 2 == 0, 64, 999});
            model->applyPingResults(results);
        }
        // The first row is selected, and the throughput text uses a four-digit figure, so the
        // widest selection details are drawn.
        model->setSelected(0);
        model->setThroughput(QStringLiteral("1023.9 bytes/sec"));
    }

    // Reasons are sent in order, so the dialog ends in the state of the last one, e.g. a start
    // request followed by its wrong-password report.
    QQuickWindow *passwordDialog(const QStringList &reasons)
    {
        for (const QString &reason : reasons)
            s->call("needAuthorization", {reason});
        // A null result makes everyWindowFits fail the row with the case name.
        return s->window(QStringLiteral("pwdRequestDialog"));
    }

    // Fills the servers first, so the favourites tab has entries, then shows the settings window
    // and waits for it before switching tabs.
    QQuickWindow *settingsTab(const char *tab)
    {
        fillServers();
        QQuickWindow *w = s->settingsWindow();
        w->show();
        ViewSession::waitShown(w);
        QObject *bar = w->findChild<QObject *>(QStringLiteral("settingsTabBar"));
        // The order of this list must match the tab bar's order, because a tab's position in it
        // becomes currentIndex; a name not listed gives -1.
        const QStringList tabs{QStringLiteral("tabLogs"),    QStringLiteral("tabCommon"),
                               QStringLiteral("tabProxy"),   QStringLiteral("tabFavorites"),
                               QStringLiteral("tabOpenVPN"), QStringLiteral("tabSpeedTest")};
        // Without a tab bar the window stays on whatever tab it opened on, and the row checks that
        // tab instead.
        if (bar)
            bar->setProperty("currentIndex", tabs.indexOf(QLatin1String(tab)));
        return w;
    }

    // Sets the views up for one case and returns the window to look at.
    QQuickWindow *prepare(const QString &name)
    {
        if (name == QLatin1String("code"))
            return conWindow;
        if (name == QLatin1String("code-entering")) {
            s->call("setCode", {QStringLiteral("123456789012")});
            return conWindow;
        }
        // Every "server" case logs in first; "server-disconnected" stops there, the others add a
        // click, a connection or an open list.
        if (name.startsWith(QLatin1String("server"))) {
            fillServers();
            s->call("login");
            ViewSession::waitShown(userWindow);
            // The connect click has to come before connectionEstablished, so the connected state
            // follows the connecting one just as the button leads to it.
            if (name == QLatin1String("server-connecting") ||
                name == QLatin1String("server-connected"))
                ViewSession::click(userWindow,
                                   s->item(userWindow, QStringLiteral("connectButton")));
            if (name == QLatin1String("server-connected")) {
                s->call("connectionEstablished");
                // Two public addresses, both with a .255 ending for the widest text, with 1 passed
                // as the second argument.
                s->call("setPublicIps", {QStringList{QStringLiteral("203.0.113.255"),
                                                     QStringLiteral("198.51.100.255")},
                                         1});
            }
            if (name == QLatin1String("server-list")) {
                QQuickItem *combo = s->item(userWindow, QStringLiteral("serverCombo"));
                // The combo's popup is opened by invoking its open method, and the wait gives it
                // time to appear before the window is measured.
                QMetaObject::invokeMethod(combo->property("popup").value<QObject *>(), "open");
                QTest::qWait(300);
            }
            return userWindow;
        }
        // An empty reason asks for the password with no extra message.
        if (name == QLatin1String("password"))
            return passwordDialog({QString()});
        if (name == QLatin1String("password-wrong"))
            return passwordDialog({QString(), QStringLiteral("pwd_incorrect")});
        if (name == QLatin1String("password-start"))
            return passwordDialog({QStringLiteral("start"), QStringLiteral("start_pwd_incorrect")});
        if (name == QLatin1String("password-install"))
            return passwordDialog(
                {QStringLiteral("openvpn_install"), QStringLiteral("pwd_incorrect")});
        if (name == QLatin1String("password-off"))
            return passwordDialog({QStringLiteral("off"), QStringLiteral("off_pwd_incorrect")});
        // Closing the connection window is what this case relies on to bring up closeDialog, which
        // is then looked up by name.
        if (name == QLatin1String("close")) {
            conWindow->close();
            return s->window(QStringLiteral("closeDialog"));
        }
        if (name.startsWith(QLatin1String("installer"))) {
            // The suffix picks the installer state: "loading" gives -1, "success" gives 1, and
            // anything else, e.g. "installer-error", gives 0.
            const int result = name.endsWith(QLatin1String("loading"))
                                   ? -1
                                   : (name.endsWith(QLatin1String("success")) ? 1 : 0);
            s->call("openvpnInstallerInfo", {result, QStringLiteral("Setting up openvpn ...")});
            return s->window(QStringLiteral("installerInfo"));
        }
        if (name == QLatin1String("settings-logs")) {
            QQuickWindow *w = settingsTab("tabLogs");
            // The log line is sent after the tab is shown, so it reaches a page that is already
            // laid out.
            s->call("updateLogs", {QStringLiteral("Initialization Sequence Completed\n")});
            return w;
        }
        if (name == QLatin1String("settings-common"))
            return settingsTab("tabCommon");
        if (name == QLatin1String("settings-connection-types")) {
            QQuickWindow *w = settingsTab("tabCommon");
            QObject *combo = w->findChild<QObject *>(QStringLiteral("conProt"));
            QMetaObject::invokeMethod(combo->property("popup").value<QObject *>(), "open");
            QTest::qWait(300);
            return w;
        }
        if (name == QLatin1String("settings-proxy")) {
            QQuickWindow *w = settingsTab("tabProxy");
            s->call("setProxySettings",
                    {QStringList{QStringLiteral("1"), QStringLiteral("Socks5"),
                                 QStringLiteral("255.255.255.255"), QStringLiteral("65535"),
                                 QStringLiteral("login"), QStringLiteral("password")}});
            return w;
        }
        if (name == QLatin1String("settings-favourites"))
            return settingsTab("tabFavorites");
        if (name == QLatin1String("settings-openvpn"))
            return settingsTab("tabOpenVPN");
        if (name == QLatin1String("settings-speedtest")) {
            // The model is filled before the tab is shown, so the table lays out with its 40 rows
            // and widest figures.
            fillSpeedTest();
            return settingsTab("tabSpeedTest");
        }
        if (name == QLatin1String("veilmorph-help")) {
            // The tooltip window is a child of the settings window; if it isn't found, the null
            // return fails the row.
            settingsTab("tabCommon");
            auto *tip =
                s->settingsWindow()->findChild<QQuickWindow *>(QStringLiteral("veilmorphTip"));
            if (tip)
                tip->show();
            return tip;
        }
        // An unknown case name returns null, which fails the row with that name.
        return nullptr;
    }

    // Set by each test before prepare, because the fill helpers read it through inLanguage and
    // setServers.
    QString language;

private slots:
    // Fails the run before any row if the font database holds a family that the listed packages
    // cannot have put there.
    void initTestCase()
    {
        // Only the packages' fonts: the default face and "Arial" come from them.
        const QStringList families = TestFonts::families();
        QVERIFY2(!families.isEmpty(), "no fonts");
        // Qt's database also names fontconfig's generic families.
        const QStringList generic{QStringLiteral("Monospace"), QStringLiteral("Sans Serif"),
                                  QStringLiteral("Serif")};
        for (const QString &family : families) {
            // A family passes if it is one of fontconfig's generic names or starts with "DejaVu";
            // "Liberation Sans", for example, passes only when fonts-liberation is in the package
            // list.
            const bool known = generic.contains(family) ||
                               family.startsWith(QLatin1String("DejaVu")) ||
                               (fontPackages().contains(QStringLiteral("fonts-liberation")) &&
                                family.startsWith(QLatin1String("Liberation")));
            QVERIFY2(known, qPrintable(QStringLiteral("unexpected font ") + family));
        }
        // Logs which family actually draws "Arial", so each run's screenshots can be read against
        // the font that drew them.
        qInfo("fonts: %s; \"Arial\" is drawn with %s", qPrintable(families.join(", ")),
              qPrintable(QFontInfo(QFont(QStringLiteral("Arial"))).family()));
    }

    // Views are closed after every row, so no window or popup from one case is still open in the
    // next.
    void cleanup() { closeViews(); }

    void everyWindowFits_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        const QStringList cases{QStringLiteral("code"),
                                QStringLiteral("code-entering"),
                                QStringLiteral("server-disconnected"),
                                QStringLiteral("server-connecting"),
                                QStringLiteral("server-connected"),
                                QStringLiteral("server-list"),
                                QStringLiteral("password"),
                                QStringLiteral("password-wrong"),
                                QStringLiteral("password-start"),
                                QStringLiteral("password-install"),
                                QStringLiteral("password-off"),
                                QStringLiteral("close"),
                                QStringLiteral("installer-loading"),
                                QStringLiteral("installer-success"),
                                QStringLiteral("installer-error"),
                                QStringLiteral("settings-logs"),
                                QStringLiteral("settings-common"),
                                QStringLiteral("settings-connection-types"),
                                QStringLiteral("settings-proxy"),
                                QStringLiteral("settings-favourites"),
                                QStringLiteral("settings-openvpn"),
                                QStringLiteral("settings-speedtest"),
                                QStringLiteral("veilmorph-help")};
        // 23 cases in two languages give 46 rows, named such as "ru server-list".
        for (const char *lang : {"en", "ru"})
            for (const QString &name : cases)
                QTest::newRow(qPrintable(QLatin1String(lang) + QLatin1Char(' ') + name))
                    << QString::fromLatin1(lang) << name;
    }

    void everyWindowFits()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        // The fetched local shadows the member, so it is copied across explicitly before prepare
        // reads it.
        this->language = language;
        // English opens the views with an empty language, which leaves the default text in place;
        // only "ru" is passed on.
        QVERIFY(openViews(language == QLatin1String("ru") ? language : QString()));
        QQuickWindow *w = prepare(name);
        QVERIFY2(w, qPrintable(name));
        if (!w->isVisible())
            w->show();
        QVERIFY(ViewSession::waitShown(w));
        // The short wait lets layouts that size to their texts settle before they are measured.
        QTest::qWait(100);
        const QString shot = QStringLiteral("fit-%1-%2-%3")
                                 .arg(fontPackages().size() > 1 ? QStringLiteral("packaged")
                                                                : QStringLiteral("dejavu"),
                                      language, name);
        // The screenshot is saved before the checks, so a failing row still leaves its picture.
        ViewSession::saveScreenshot(w, shot);
        const QStringList cuts = TextFit::cutTexts(w, kMayElide);
        QVERIFY2(cuts.isEmpty(), qPrintable(cuts.join(QLatin1Char('\n'))));
        // Layouts that size to their texts settle without a loop or an error.
        QStringList warnings = s->warnings();
        // removeAll drops every copy of the tray-icon message, the one warning a row is allowed to
        // produce.
        warnings.removeAll(QStringLiteral("QSystemTrayIcon::setVisible: No Icon set"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The message box is a dialog of the widgets module, which sizes itself to its text: its
    // longest messages show whole, and a screenshot of each is kept.
    void messageBoxFits_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        for (const char *lang : {"en", "ru"})
            for (const char *key : {"unzip", "dns restore", "killswitch closed"})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1 %2").arg(QLatin1String(lang), QLatin1String(key))))
                    << QString::fromLatin1(lang) << QString::fromLatin1(key);
    }

    // Raises the error message for one key and checks that the box shows the view's whole text
    // within the screen.
    void messageBoxFits()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QVERIFY(openViews(language == QLatin1String("ru") ? language : QString()));
        s->call("showErrorMessage", {key});
        QMessageBox *box = nullptr;
        // QTRY_VERIFY retries the lambda until a visible box exists or the timeout passes; box
        // keeps the last visible one found.
        QTRY_VERIFY([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        }());
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QTest::qWait(100);
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        // The label must show exactly the text of the root's message object, so nothing was
        // dropped on the way to the box.
        QCOMPARE(label->text(),
                 s->root()->property("message").value<QObject *>()->property("text").toString());
        // heightForWidth gives the height the text needs at the label's current width; e.g. text
        // that wraps to three lines needs three lines' height, and a shorter label fails with both
        // figures in the message.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 pixels for %2")
                                .arg(label->height())
                                .arg(label->heightForWidth(label->width()))));
        // The whole frame, title bar included, must lie inside the screen's available area, or
        // part of the text could be off screen.
        QVERIFY(box->screen()->availableGeometry().contains(box->frameGeometry()));
        // Spaces in the key become dashes in the file name, e.g. "dns restore" gives
        // "message-dns-restore"; the directory falls back to the current one when
        // TARNWICK_BINARY_DIR is unset.
        box->grab().save(qEnvironmentVariable("TARNWICK_BINARY_DIR", QDir::currentPath()) +
                         QStringLiteral("/artifacts/screenshots/fit-%1-%2-message-%3.png")
                             .arg(fontPackages().size() > 1 ? QStringLiteral("packaged")
                                                            : QStringLiteral("dejavu"),
                                  language,
                                  QString(key).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    // A server or place name cut short shows whole in a tooltip while the pointer rests on it
    // (or, in the open server list, while the keys highlight it).
    void cutNameShowsWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("item");
        QTest::newRow("closed server list") << "server-disconnected"
                                            << "serverName";
        QTest::newRow("open server list") << "server-list"
                                          << "serverListName";
        QTest::newRow("location") << "server-disconnected"
                                  << "locationText";
        QTest::newRow("available servers") << "settings-favourites"
                                           << "favServerName";
        QTest::newRow("speed-test table") << "settings-speedtest"
                                          << "speedTestServerName";
    }

    // Runs in English only, finds the first drawn item of the given name that reports itself
    // truncated, and waits for a tooltip with its whole text.
    void cutNameShowsWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, item);
        language = QStringLiteral("en");
        QVERIFY(openViews());
        QQuickWindow *w = prepare(name);
        QVERIFY(w);
        if (!w->isVisible())
            w->show();
        QVERIFY(ViewSession::waitShown(w));
        QTest::qWait(100);
        // The first such item that is cut.
        QQuickItem *cut = nullptr;
        // The !cut test keeps the first match, so later items with the same name cannot replace
        // it.
        for (QQuickItem *i : ViewSession::drawnItems(w->contentItem()))
            if (!cut && i->objectName() == item && i->property("truncated").toBool())
                cut = i;
        // A row fails if its long name fits, since there is then no cut to show in a tooltip.
        QVERIFY2(cut, "no name is cut");
        const QString whole = cut->property("text").toString();
        // The open list highlights its current entry, the first.
        if (name != QLatin1String("server-list"))
            QTest::mouseMove(
                w, cut->mapToScene(QPointF(cut->width() / 2, cut->height() / 2)).toPoint());
        // A tooltip is a popup whose text item lies right inside it.
        const auto tooltipShows = [&] {
            // Only text items whose parent is a popup item count, so the cut label itself, which
            // has the same text, never matches.
            for (QQuickItem *i : ViewSession::drawnItems(w->contentItem()))
                if (i->inherits("QQuickText") && i->parentItem() &&
                    i->parentItem()->inherits("QQuickPopupItem") &&
                    i->property("text").toString() == whole)
                    return true;
            return false;
        };
        // The pointer rest and the tooltip delay are given up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(tooltipShows(), 5000);
        // Grabbed with the pointer where it is (the screenshot helper would move it away).
        ViewSession::grab(w).save(qEnvironmentVariable("TARNWICK_BINARY_DIR", QDir::currentPath()) +
                                  QStringLiteral("/artifacts/screenshots/fit-tooltip-") + item +
                                  QStringLiteral(".png"));
    }
};

// Limits the fonts before the application is built; on failure it prints the reason after "SKIP:"
// and returns 77 without running any test.
int main(int argc, char **argv)
{
    QString why;
    if (!TestFonts::useOnly(fontPackages(), &why)) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(why));
        return 77;
    }
    TestTextFit test;
    return runViewTest(&test, argc, argv);
}

#include "tst_textfit.moc"
