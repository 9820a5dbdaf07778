<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AuthorizeRootDialog</name>
    <message>
        <source></source>
        <translation></translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Подтвердить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Tarnwick VPN application need root access to set network congfiguration for VPN establishing. Enter please your root password.</source>
        <translation>Приложение Tarnwick VPN требует доступа администратора для настройки конфигурации сети, для установления VPN. Введите пароль администратора.</translation>
    </message>
    <message>
        <source>Password request</source>
        <translation>Запрос пароля</translation>
    </message>
    <message>
        <source>Password was changed. Please enter new one.</source>
        <translation>Пароль был изменен. Введите новый.</translation>
    </message>
    <message>
        <source>Root password is incorect. Please try again or ask admin for access.</source>
        <translation>Пароль администратора неверен. Повторите попытку или попросите администратора для доступа.</translation>
    </message>
    <message>
        <source>Save password</source>
        <translation>Запомнить пароль</translation>
    </message>
    <message>
        <source>To disable main gateway need your root access.Please enter root password or press Cancel.</source>
        <translation>Для отключения основного шлюза нужен доступ администратора. Пожалуйста, введите пароль или нажмите «Отмена».</translation>
    </message>
    <message>
        <source>We not found OpenVPN package installed at your system, needed for correct application work.Please enter root password to install it or press Cancel and install by yourself. </source>
        <translation>Мы не нашли пакет OpenVPN, установленный в вашей системе, необходимый для правильной работы приложения. Введите пароль root для его установки или нажмите Отмена и установите самостоятельно.</translation>
    </message>
    <message>
        <source>Wrong password. Please try again.</source>
        <translation>Неправильный пароль. Пожалуйста, попробуйте еще раз.</translation>
    </message>
    <message>
        <source>The firewall is still closed by the kill switch. Enter please your root password to open it, or press Cancel to leave it closed.</source>
        <translation>Kill switch всё ещё держит брандмауэр закрытым. Введите пароль администратора, чтобы открыть его, или нажмите «Отмена», чтобы оставить его закрытым.</translation>
    </message>
</context>
<context>
    <name>CheckBoxes</name>
    <message>
        <source>Autostart</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Remember</source>
        <translation>Запомнить</translation>
    </message>
</context>
<context>
    <name>CloseAppDialog</name>
    <message>
        <source>Are you sure you want completely to close
application or stay it to work in the background?</source>
        <translation>Вы действительно хотите закрыть
приложения или оставить его работать в фоновом режиме?</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Close application</source>
        <translation>Закрыть приложение</translation>
    </message>
    <message>
        <source>Stay</source>
        <translation>Оставить</translation>
    </message>
</context>
<context>
    <name>CodeTextField</name>
    <message>
        <source>Your code</source>
        <translation>Ваш код</translation>
    </message>
</context>
<context>
    <name>ComboIp</name>
    <message>
        <source>Select IP-address</source>
        <translation>Выбор IP-адреса</translation>
    </message>
    <message>
        <source>Synchronizing...</source>
        <translation>Установка...</translation>
    </message>
</context>
<context>
    <name>ComboServer</name>
    <message>
        <source>Server</source>
        <translation>Сервер</translation>
    </message>
</context>
<context>
    <name>CommonTab</name>
    <message>
        <source>DNS server</source>
        <translation>DNS адрес</translation>
    </message>
    <message>
        <source>Connection type</source>
        <translation>Тип подключения</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>OpenVPN UDP(low ping)</source>
        <translation>OpenVPN UDP(низкий пинг)</translation>
    </message>
    <message>
        <source>OpenVPN TCP(compatibility)</source>
        <translation>OpenVPN TCP(совместимость)</translation>
    </message>
    <message>
        <source>PPTP</source>
        <translation>PPTP</translation>
    </message>
    <message>
        <source>Autostart</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Remember</source>
        <translation>Запомнить</translation>
    </message>
    <message>
        <source>Veilmorph</source>
        <translation>Veilmorph</translation>
    </message>
    <message>
        <source>It is recommended to use when filtering traffic by Internet service provider, for example, in China.
Allows you to bypass the ban on the use of VPN with the help of additional encryption
of all traffic (including headers). Supported only for OpenVPN TCP connections
(including in auto mode) may increase processor load slightly.
The option &quot;Veilmorph&quot; is always used when connecting to servers in China.
Choice VPN server to which you want to connect.</source>
        <translation>Рекомендуется использовать при фильтрации трафика интернет-провайдером, например, в Китае.
Позволяет обойти запрет на использование VPN с помощью дополнительного шифрования
всего трафика (включая заголовки). Поддерживается только для TCP-соединений OpenVPN
(в том числе в автоматическом режиме) может немного увеличить загрузку процессора.
Опция «Veilmorph» всегда используется при подключении к серверам в Китае.
Выберете VPN-сервер, к которому вы хотите подключиться.</translation>
    </message>
    <message>
        <source>Inteface language</source>
        <translation>Язык интерфейса</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Английский</translation>
    </message>
    <message>
        <source>Russian</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Disable main gateway</source>
        <translation>Отключение основного шлюза</translation>
    </message>
    <message>
        <source>When enter program</source>
        <translation>При входе в программу</translation>
    </message>
    <message>
        <source>When server connect</source>
        <translation>При подключении к серверу</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Никогда</translation>
    </message>
</context>
<context>
    <name>ConnectionButton</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Отключиться</translation>
    </message>
</context>
<context>
    <name>FavServersTab</name>
    <message>
        <source>Available servers</source>
        <translation>Доступные сервера</translation>
    </message>
    <message>
        <source>Favorite servers</source>
        <translation>Избранные сервера</translation>
    </message>
    <message>
        <source>Show servers:</source>
        <translation>Отображать сервера:</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Все доступные</translation>
    </message>
    <message>
        <source>Favorite</source>
        <translation>Избранные</translation>
    </message>
    <message>
        <source>The changes will take effect after app restart. </source>
        <translation>Изменения вступят в силу после перезагрузки приложения.</translation>
    </message>
</context>
<context>
    <name>Footer</name>
    <message>
        <source>Tarnwick VPN </source>
        <translation>Tarnwick VPN </translation>
    </message>
</context>
<context>
    <name>Header</name>
    <message>
        <source>Left </source>
        <translation>Осталось </translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source> days </source>
        <translation> дней </translation>
    </message>
    <message>
        <source> days </source>
        <comment>1</comment>
        <translation> день </translation>
    </message>
    <message>
        <source> days </source>
        <comment>2</comment>
        <translation> дня </translation>
    </message>
    <message>
        <source> days </source>
        <comment>3</comment>
        <translation> дней </translation>
    </message>
    <message>
        <source> hours</source>
        <translation> часов</translation>
    </message>
    <message>
        <source> hours </source>
        <translation> час </translation>
    </message>
    <message>
        <source> hours </source>
        <comment>2</comment>
        <translation> часа </translation>
    </message>
    <message>
        <source> hours </source>
        <comment>3</comment>
        <translation> часов </translation>
    </message>
</context>
<context>
    <name>Info</name>
    <message>
        <source>Buy Code</source>
        <translation>Купить код</translation>
    </message>
    <message>
        <source>To enter the program, enter your code.</source>
        <translation>Для входа в программу введите ваш код.</translation>
    </message>
    <message>
        <source>You can get the code for 1 day for the test for free, and then buy for a longer period at favorable rates.</source>
        <translation>Вы можете получить код на 1 день для теста бесплатно, а затем купить на более длительный срок по выгодным тарифам.</translation>
    </message>
</context>
<context>
    <name>InfoBar</name>
    <message>
        <source>Connected</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>Подключаемся</translation>
    </message>
    <message>
        <source>Creating an encrypted tunnel...</source>
        <translation>Создание шифрованного туннеля...</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Отключено</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Местоположение</translation>
    </message>
</context>
<context>
    <name>LogsTab</name>
    <message>
        <source>Refresh</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Скопировать</translation>
    </message>
    <message>
        <source>OpenVPN</source>
        <translation>OpenVPN</translation>
    </message>
</context>
<context>
    <name>OpenVPNInstalledInfo</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Installation result</source>
        <translation>Результат установки</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>OpenVPN installation output</source>
        <translation>Вывод сообщений установки OpenVPN</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Удачно</translation>
    </message>
</context>
<context>
    <name>OpenVPNTab</name>
    <message>
        <source>OpenVPN routing settings</source>
        <translation>Настройки маршрутизации OpenVPN</translation>
    </message>
    <message>
        <source>Send all connections</source>
        <translation>Направлять все соединения</translation>
    </message>
    <message>
        <source>via VPN</source>
        <translation>через VPN</translation>
    </message>
    <message>
        <source>bypassing VPN</source>
        <translation>в обход VPN</translation>
    </message>
    <message>
        <source> except</source>
        <translation>кроме</translation>
    </message>
    <message>
        <source>Enter the list of IP addresses and domains separated by commas.
For example: 123.222.156.126, 56.145.67.89/4, domain.com</source>
        <translation>Введите список IP адресов и доменнов через запятую. 
Пример: 123.222.156.126, 56.145.67.89/4, domain.com</translation>
    </message>
</context>
<context>
    <name>ProxyTab</name>
    <message>
        <source>Enable proxy</source>
        <translation>Включить прокси</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Тип</translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation>HTTP</translation>
    </message>
    <message>
        <source>Socks5</source>
        <translation>Socks5</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>Хост</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Check proxy</source>
        <translation>Проверить прокси</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Logs</source>
        <translation>История</translation>
    </message>
    <message>
        <source>Common</source>
        <translation>Общее</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>Прокси</translation>
    </message>
    <message>
        <source>Favorite servers</source>
        <translation>Избранные сервера</translation>
    </message>
    <message>
        <source>OpenVPN</source>
        <translation>OpenVPN</translation>
    </message>
    <message>
        <source>The marked values are not valid and were not saved.</source>
        <translation>Отмеченные значения неверны и не были сохранены.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Speed Test</source>
        <translation>Тест скорости</translation>
    </message>
</context>
<context>
    <name>SpeedTestTab</name>
    <message>
        <source>Server</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Clear the counters on new test</source>
        <translation>Очистить при повторном запуске</translation>
    </message>
    <message>
        <source>Ping</source>
        <translation>Пинг</translation>
    </message>
    <message>
        <source>Ping(min/avg/max)</source>
        <translation>Пинг(мин/ср/макс)</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>Получено</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Стоп</translation>
    </message>
    <message>
        <source>TTL</source>
        <translation>TTL</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Тест</translation>
    </message>
    <message>
        <source>Throughput</source>
        <translation>Скорость</translation>
    </message>
</context>
<context>
    <name>StatusText</name>
    <message>
        <source>Reciving servers list...</source>
        <translation>Получение списка серверов...</translation>
    </message>
</context>
<context>
    <name>ToggleButton</name>
    <message>
        <source>Enter</source>
        <translation>Войти</translation>
    </message>
    <message>
        <source>Entering...</source>
        <translation>Входим...</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Authentication failed.</source>
        <translation>Не удалось провести аунтетификацию.</translation>
    </message>
    <message>
        <source>Can&apos;t extract certifications archive, 
please cheack if you have &quot;unzip&quot; package.</source>
        <translation>Произошла ошибка при распаковке сертификатов,
пожалуйста проверьте установлен ли на вашем дистрибутиве &quot;unzip&quot; пакет.</translation>
    </message>
    <message>
        <source>Error happen</source>
        <translation>Возникла ошибка</translation>
    </message>
    <message>
        <source>Language change will appear after application restart.</source>
        <translation>Изменения языка интерфейса вступят в силу после перезапуска приложения.</translation>
    </message>
    <message>
        <source>Proxy response.</source>
        <translation>Прокси сервер доступен.</translation>
    </message>
    <message>
        <source>Proxy settings incorrect or server not response.</source>
        <translation>Настройки прокси неверны или сервер не доступен.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Show window</source>
        <translation>Открыть окно</translation>
    </message>
    <message>
        <source>Something wrong - check your internet connection
and try again later.</source>
        <translation>Возникла ошибка - проверьте ваше интернет подключение 
и попробуйте снова.</translation>
    </message>
    <message>
        <source>The server&apos;s configuration holds options that are not allowed. The connection was not started.</source>
        <translation>Конфигурация сервера содержит недопустимые параметры. Подключение не было запущено.</translation>
    </message>
    <message>
        <source>Wrong code.</source>
        <translation>Неверный код.</translation>
    </message>
    <message>
        <source>The OpenVPN program /usr/bin/openvpn-obfuscate is not installed.</source>
        <translation>Программа OpenVPN /usr/bin/openvpn-obfuscate не установлена.</translation>
    </message>
    <message>
        <source>OpenVPN could not set up the connection. The OpenVPN log in the settings tells more.</source>
        <translation>OpenVPN не удалось установить соединение. Подробности — в журнале OpenVPN в настройках.</translation>
    </message>
    <message>
        <source>A firewall (kill switch) command failed. The firewall is not as the kill switch setting asks.</source>
        <translation>Команда брандмауэра (kill switch) не выполнена. Брандмауэр настроен не так, как требует настройка kill switch.</translation>
    </message>
    <message>
        <source>The access code or the PPTP password holds a character that the PPTP tools cannot take. The connection was not started.</source>
        <translation>Код доступа или пароль PPTP содержит символ, который не принимают программы PPTP. Подключение не начато.</translation>
    </message>
    <message>
        <source>The VPN tunnel dropped.</source>
        <translation>VPN-туннель оборвался.</translation>
    </message>
    <message>
        <source>The VPN tunnel dropped. The kill switch keeps the internet closed until you connect again, log out or quit.</source>
        <translation>VPN-туннель оборвался. Kill switch держит интернет закрытым, пока вы снова не подключитесь, не выйдете из учётной записи или не закроете программу.</translation>
    </message>
    <message>
        <source>The DNS settings from before the VPN connection could not be put back. Names may not resolve until the next connection or program start tries again.</source>
        <translation>Не удалось вернуть настройки DNS, действовавшие до VPN-подключения. Имена могут не разрешаться, пока следующее подключение или запуск программы не попробует снова.</translation>
    </message>
    <message>
        <source>The keyring (the desktop&apos;s secret store) is locked. The code and the passwords are kept only until the program ends; unlock the keyring to keep them.</source>
        <translation>Связка ключей (хранилище паролей рабочего стола) заблокирована. Код и пароли сохраняются только до закрытия программы; разблокируйте связку ключей, чтобы сохранить их.</translation>
    </message>
    <message>
        <source>No keyring (the desktop&apos;s secret store) can keep the code and the passwords. They are kept only until the program ends.</source>
        <translation>Нет связки ключей (хранилища паролей рабочего стола), в которой можно сохранить код и пароли. Они сохраняются только до закрытия программы.</translation>
    </message>
    <message>
        <source>The setting &quot;%1&quot; holds &quot;%2&quot;, which the connection cannot use: it was left out. Correct it in the settings.</source>
        <translation>Настройка «%1» содержит «%2»: подключение не может это использовать, значение пропущено. Исправьте его в настройках.</translation>
    </message>
    <message>
        <source>The autostart entry could not be written, so the client will not start at login.</source>
        <translation>Не удалось записать файл автозапуска, поэтому клиент не будет запускаться при входе в систему.</translation>
    </message>
    <message>
        <source>The configuration of this server is missing from the downloaded archive or cannot be read. Log out and enter the code again.</source>
        <translation>Конфигурация этого сервера отсутствует в загруженном архиве или не читается. Выйдите и введите код снова.</translation>
    </message>
    <message>
        <source>The chosen server is not in the server list. Log out and enter the code again.</source>
        <translation>Выбранного сервера нет в списке серверов. Выйдите и введите код снова.</translation>
    </message>
</context>
</TS>
