/*
 * Checks that each client window, dialog, message box and tray item shows its Russian text once
 * the views are opened in Russian, comparing visible texts, properties and titles against fixed
 * strings. Before every test, init opens the views in Russian, and after it cleanup closes them,
 * so no window state carries from one test to the next. Tests that need the server window first
 * pass a server list and network data and log in through openServerWindow. Screenshots are saved
 * under named states along the way.
 */
#include "tests/support/viewsession.h"

#include <QTest>

// The views with the Russian translation loaded, as the client runs with "lang" set to "ru".
class TestViewsRussian : public ViewTest
{
    Q_OBJECT

private:
    // Collects the visible texts under the window's content item once, then checks each wanted
    // string is among them by whole-string match, so a wanted text that differs only by a trailing
    // space or line break fails. The failure message joins every found text with '|' so a missing
    // translation shows what appeared instead. A failing QVERIFY2 returns from this helper only,
    // and the calling test goes on to its next step.
    static void expectTexts(QQuickWindow *w, const QStringList &wanted)
    {
        const QStringList texts = ViewSession::visibleTexts(w->contentItem());
        for (const QString &t : wanted)
            QVERIFY2(texts.contains(t),
                     qPrintable(t + QStringLiteral(" not in ") + texts.join(QLatin1Char('|'))));
    }

    // Brings the client to the logged-in state in a fixed order: server list, then current network
    // data, then login, after which the server window must become visible within the wait. As in
    // expectTexts, a failed check here returns from this helper only.
    void openServerWindow()
    {
        QVariantMap data;
        // The lists are parallel: the name, id and symbol at the same index describe one server,
        // here two servers with ids 3 and 4. The favourite list is empty and showing favourites is
        // off.
        data[QStringLiteral("allServers")] = QStringList{QString::fromUtf8("Германия - Франкфурт"),
                                                         QString::fromUtf8("Швейцария - Цюрих")};
        data[QStringLiteral("serversId")] = QVariantList{3, 4};
        data[QStringLiteral("symbols")] = QStringList{QStringLiteral("DE"), QStringLiteral("CH")};
        data[QStringLiteral("favServersId")] = QStringList{};
        data[QStringLiteral("displayFavServers")] = false;
        s->call("setServerList", {data});
        // The country passed here is the text serverWindowStates later expects in the server
        // window; untranslatedTextsStayEnglish passes a different one to see it shown as given.
        s->call("setCurtNetworkData", {QStringLiteral("203.0.113.80"),
                                       QString::fromUtf8("Швейцария"), QStringLiteral("CH")});
        s->call("login");
        QVERIFY(ViewSession::waitShown(userWindow));
    }

    // Reads the text property of the item named remainingTime in the server window, used by
    // remainingTime before and after the remaining days and hours change.
    QString remaining() const
    {
        return s->item(userWindow, QStringLiteral("remainingTime"))->property("text").toString();
    }

private slots:
    // Runs before every test function, so each starts from freshly opened Russian views; if
    // opening fails, that test fails.
    void init() { QVERIFY(openViews(QStringLiteral("ru"))); }

    // Runs after every test function, including failed ones, so windows a test leaves open do not
    // reach the next test.
    void cleanup() { closeViews(); }

    // Checks the code window in its default state, then after a code is set, when the window shows
    // the logging-in and server-list progress texts.
    void codeWindow()
    {
        ViewSession::saveScreenshot(conWindow, QStringLiteral("ru-code-default"));
        expectTexts(conWindow, {QString::fromUtf8("Войти"), QString::fromUtf8("Автозапуск"),
                                QString::fromUtf8("Запомнить"), QString::fromUtf8("Купить код"),
                                QString::fromUtf8("Для входа в программу введите ваш код."),
                                QString::fromUtf8(
                                    "Вы можете получить код на 1 день для теста бесплатно, а затем "
                                    "купить на более длительный срок по выгодным тарифам.")});
        QCOMPARE(
            s->item(conWindow, QStringLiteral("codeField"))->property("placeholderText").toString(),
            QString::fromUtf8("Ваш код"));
        s->call("setCode", {QStringLiteral("2024")});
        ViewSession::saveScreenshot(conWindow, QStringLiteral("ru-code-entering"));
        expectTexts(conWindow, {QString::fromUtf8("Входим..."),
                                QString::fromUtf8("Получение списка серверов...")});
    }

    // Walks the server window from disconnected through connecting to connected. Before
    // changeCodeRemain the remaining time reads 0 days 0 hours with no trailing space; after it,
    // 21 days 23 hours is expected with a trailing space, the singular form for 21 days and the
    // second form for 23 hours.
    void serverWindowStates()
    {
        openServerWindow();
        ViewSession::saveScreenshot(userWindow, QStringLiteral("ru-server-disconnected"));
        expectTexts(userWindow,
                    {QString::fromUtf8("Осталось 0 дней 0 часов"), QString::fromUtf8("Выйти"),
                     QString::fromUtf8("Отключено"), QString::fromUtf8("Сервер:"),
                     QString::fromUtf8("Подключиться"), QString::fromUtf8("Выбор IP-адреса:"),
                     QString::fromUtf8("Швейцария"), QStringLiteral("Tarnwick VPN 1.4")});
        s->call("changeCodeRemain", {21, 23});
        // The connect button is clicked as an item rather than triggered by a call, so the
        // button's own handling is part of the test.
        ViewSession::click(userWindow, s->item(userWindow, QStringLiteral("connectButton")));
        ViewSession::saveScreenshot(userWindow, QStringLiteral("ru-server-connecting"));
        expectTexts(userWindow,
                    {QString::fromUtf8("Подключаемся"),
                     QString::fromUtf8("Создание шифрованного туннеля..."),
                     QString::fromUtf8("Отмена"), QString::fromUtf8("Осталось 21 день 23 часа ")});
        // After the connection is reported established, the button offers disconnecting and the
        // installing text appears.
        s->call("connectionEstablished");
        ViewSession::saveScreenshot(userWindow, QStringLiteral("ru-server-connected"));
        expectTexts(userWindow, {QString::fromUtf8("Подключено"), QString::fromUtf8("Отключиться"),
                                 QString::fromUtf8("Установка...")});
    }

    // Each row holds days, hours and the exact expected text, and every text ends with a space.
    // The rows cover the Russian number forms: a count ending in 1 takes the singular (1 день, 21
    // день, 21 час), one ending in 2 to 4 takes the second form (2 дня, 23 часа), others take the
    // plural, including 11 to 14 whose last digit alone would pick another form (11 дней 14 часов)
    // and 112 (112 дней).
    void remainingTime_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("text");
        QTest::newRow("1 day 1 hour") << 1 << 1 << QString::fromUtf8("Осталось 1 день 1 час ");
        QTest::newRow("2 days 4 hours") << 2 << 4 << QString::fromUtf8("Осталось 2 дня 4 часа ");
        QTest::newRow("5 days 5 hours") << 5 << 5 << QString::fromUtf8("Осталось 5 дней 5 часов ");
        QTest::newRow("11 days 14 hours")
            << 11 << 14 << QString::fromUtf8("Осталось 11 дней 14 часов ");
        QTest::newRow("21 days 20 hours")
            << 21 << 20 << QString::fromUtf8("Осталось 21 день 20 часов ");
        QTest::newRow("112 days 21 hours")
            << 112 << 21 << QString::fromUtf8("Осталось 112 дней 21 час ");
        QTest::newRow("2 days 23 hours") << 2 << 23 << QString::fromUtf8("Осталось 2 дня 23 часа ");
        QTest::newRow("0 days 0 hours") << 0 << 0 << QString::fromUtf8("Осталось 0 дней 0 часов ");
    }

    // Each row starts from freshly opened views, so the text before the call must be the zero
    // state without a trailing space. After changeCodeRemain the row's text must match exactly;
    // even the 0/0 row expects the spaced form, so the text after a call differs from the initial
    // one.
    void remainingTime()
    {
        QFETCH(int, days);
        QFETCH(int, hours);
        QFETCH(QString, text);
        QCOMPARE(remaining(), QString::fromUtf8("Осталось 0 дней 0 часов"));
        s->call("changeCodeRemain", {days, hours});
        QCOMPARE(remaining(), text);
    }

    // Checks the message box texts, then the password dialog, the close dialog and the OpenVPN
    // installer window, in that order within one session.
    void messagesAndDialogs()
    {
        // The box is fetched once and reused: each showErrorMessage call replaces its text, so
        // every row is compared right after its own call, before the next one overwrites it.
        QObject *box = s->made("messageBox");
        QCOMPARE(box->property("title").toString(), QString::fromUtf8("Возникла ошибка"));
        // Each pair maps an error key to its expected Russian text. The download and authorize
        // keys share one text, and several texts hold an embedded line break that must match
        // exactly.
        const QList<QPair<const char *, const char *>> rows = {
            {"code", "Неверный код."},
            {"proxy", "Настройки прокси неверны или сервер не доступен."},
            {"proxy_ok", "Прокси сервер доступен."},
            {"pptp auth", "Не удалось провести аунтетификацию."},
            {"openvpn config", "Конфигурация сервера содержит недопустимые параметры. "
                               "Подключение не было запущено."},
            {"download",
             "Возникла ошибка - проверьте ваше интернет подключение \nи попробуйте снова."},
            {"unzip",
             "Произошла ошибка при распаковке сертификатов,\nпожалуйста проверьте установлен ли на "
             "вашем дистрибутиве \"unzip\" пакет."},
            {"authorize",
             "Возникла ошибка - проверьте ваше интернет подключение \nи попробуйте снова."},
            {"openvpn missing", "Программа OpenVPN /usr/bin/openvpn-obfuscate не установлена."},
            {"killswitch closed",
             "VPN-туннель оборвался. Kill switch держит интернет закрытым, пока вы снова не "
             "подключитесь, не выйдете из учётной записи или не закроете программу."},
            {"killswitch", "Команда брандмауэра (kill switch) не выполнена. Брандмауэр настроен "
                           "не так, как требует настройка kill switch."},
            {"dns restore",
             "Не удалось вернуть настройки DNS, действовавшие до VPN-подключения. Имена могут не "
             "разрешаться, пока следующее подключение или запуск программы не попробует снова."},
            {"openvpn config missing",
             "Конфигурация этого сервера отсутствует в загруженном архиве или не читается. "
             "Выйдите и введите код снова."},
            {"server unknown",
             "Выбранного сервера нет в списке серверов. Выйдите и введите код снова."},
            {"autostart", "Не удалось записать файл автозапуска, поэтому клиент не будет "
                          "запускаться при входе в систему."},
            {"keyring locked",
             "Связка ключей (хранилище паролей рабочего стола) заблокирована. Код и пароли "
             "сохраняются только до закрытия программы; разблокируйте связку ключей, чтобы "
             "сохранить их."},
            {"keyring unavailable",
             "Нет связки ключей (хранилища паролей рабочего стола), в которой можно сохранить код "
             "и пароли. Они сохраняются только до закрытия программы."}};
        for (const auto &row : rows) {
            s->call("showErrorMessage", {QLatin1String(row.first)});
            QCOMPARE(box->property("text").toString(), QString::fromUtf8(row.second));
        }
        // A stored value left out of a session: the setting by its name in the window.
        s->call("showErrorMessage",
                {QVariantMap{{"key", "settings left out"},
                             {"items", QVariantList{QVariantMap{{"setting", "dns"},
                                                                {"value", "203.0.113.053"}}}}}});
        // The rejected value is quoted unchanged, leading zero included, and the dns setting
        // appears by its Russian label.
        QCOMPARE(box->property("text").toString(),
                 QString::fromUtf8("Настройка «DNS адрес» содержит «203.0.113.053»: подключение не "
                                   "может это использовать, значение пропущено. Исправьте его в "
                                   "настройках."));
        // langSwitch is a separate property of the same box and does not depend on the last shown
        // error.
        QCOMPARE(box->property("langSwitch").toString(),
                 QString::fromUtf8(
                     "Изменения языка интерфейса вступят в силу после перезапуска приложения."));
        QMetaObject::invokeMethod(box, "close");

        // One password dialog serves every request reason, so it is looked up and waited for once;
        // each later needAuthorization call only swaps its message.
        s->call("needAuthorization", {QStringLiteral("start")});
        QQuickWindow *dialog = s->window(QStringLiteral("pwdRequestDialog"));
        QVERIFY(ViewSession::waitShown(dialog));
        QCOMPARE(dialog->title(), QString::fromUtf8("Запрос пароля"));
        expectTexts(dialog, {QString::fromUtf8(
                                 "Для отключения основного шлюза нужен доступ администратора. "
                                 "Пожалуйста, введите пароль или нажмите «Отмена»."),
                             QString::fromUtf8("Запомнить пароль"),
                             QString::fromUtf8("Подтвердить"), QString::fromUtf8("Отмена")});
        s->call("needAuthorization", {QStringLiteral("start_pwd_incorrect")});
        expectTexts(dialog,
                    {QString::fromUtf8("Неправильный пароль. Пожалуйста, попробуйте еще раз.")});
        ViewSession::saveScreenshot(dialog, QStringLiteral("ru-password-start"));
        s->call("needAuthorization", {QStringLiteral("off")});
        expectTexts(dialog, {QString::fromUtf8(
                                "Kill switch всё ещё держит брандмауэр закрытым. Введите пароль "
                                "администратора, чтобы открыть его, или нажмите «Отмена», чтобы "
                                "оставить его закрытым.")});
        ViewSession::saveScreenshot(dialog, QStringLiteral("ru-password-off"));
        // An empty reason gives the general request for administrator access to set up the
        // network.
        s->call("needAuthorization", {QString()});
        expectTexts(
            dialog,
            {QString::fromUtf8(
                "Приложение Tarnwick VPN требует доступа администратора для настройки "
                "конфигурации сети, для установления VPN. Введите пароль администратора.")});
        dialog->close();

        // Closing the code window brings up the dialog that asks whether to quit or keep the
        // client running in the background.
        conWindow->close();
        QQuickWindow *close = s->window(QStringLiteral("closeDialog"));
        QVERIFY(ViewSession::waitShown(close));
        QCOMPARE(close->title(), QString::fromUtf8("Закрыть приложение"));
        expectTexts(close,
                    {QString::fromUtf8(
                         "Вы действительно хотите закрыть\nприложения или оставить его работать в "
                         "фоновом режиме?"),
                     QString::fromUtf8("Закрыть"), QString::fromUtf8("Оставить")});
        ViewSession::saveScreenshot(close, QStringLiteral("ru-close-dialog"));

        // With these arguments the installer output window must show a successful result line.
        s->call("openvpnInstallerInfo", {1, QStringLiteral("done")});
        QQuickWindow *installer = s->window(QStringLiteral("installerInfo"));
        QVERIFY(ViewSession::waitShown(installer));
        expectTexts(installer,
                    {QString::fromUtf8("Вывод сообщений установки OpenVPN:"),
                     QString::fromUtf8("Результат установки: Удачно"), QString::fromUtf8("ОК")});
    }

    void trayMenu()
    {
        // The tray icon is made after the code window's first frame.
        QTRY_VERIFY(s->object(QStringLiteral("quitItem")));
        QCOMPARE(s->object(QStringLiteral("showWindowItem"))->property("text").toString(),
                 QString::fromUtf8("Открыть окно"));
        QCOMPARE(s->object(QStringLiteral("quitItem"))->property("text").toString(),
                 QString::fromUtf8("Выход"));
    }

    // Before the first public-address report the server window names the place in Russian.
    void locationBeforeTheFirstReport()
    {
        // The test never calls openServerWindow, so the location comes from no network data at all
        // and must already be the Russian placeholder.
        QCOMPARE(userWindow->property("info").value<QObject *>()->property("location").toString(),
                 QString::fromUtf8("Местоположение"));
    }

    // Texts without an entry show in English.
    void untranslatedTextsStayEnglish()
    {
        openServerWindow();
        // The window title stays in English while the client is logged in.
        QCOMPARE(userWindow->title(), QStringLiteral("Tarnwick VPN"));
        // Passing an English location after login shows that the window displays the location as
        // passed, not a translation of it.
        s->call("setCurtNetworkData",
                {QStringLiteral("203.0.113.80"), QStringLiteral("Location"), QStringLiteral("CH")});
        expectTexts(userWindow, {QStringLiteral("Location")});
    }
};

// The generated moc file is included after this line because the Q_OBJECT class is declared in
// this source file, not in a header.
VIEWS_TEST_MAIN(TestViewsRussian)
#include "tst_windows_ru.moc"
