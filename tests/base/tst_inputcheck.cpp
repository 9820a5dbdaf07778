// Every input check, one table: what each accepts and refuses at its edges.
#include "base/inputcheck.h"
#include "tests/support/testsupport.h"

#include <QTest>

// Each check is tested from its own data table: check_data names the function under test by a
// string column, and check dispatches on it. The IPv4 reading and the routing-entry kinds have
// their own tables, and portNumbers covers the integer port check.
class InputCheckTest : public QObject
{
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void portNumbers();
    void normalisedAddress_data();
    void normalisedAddress();
    void routingEntries_data();
    void routingEntries();
};

namespace {

// Builds a string of n copies of c, so the length rows below can state their limits as plain
// counts.
QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

} // namespace

// Each row gives the check's name, the input text and the expected result. For "control" and
// "controlOrQuote", true means the text holds a forbidden character. For every other check, true
// means the text is accepted.
void InputCheckTest::check_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    // 63 is the longest label the host check accepts; the "label of 64" row shows one more is
    // refused.
    const QString label63 = repeated('a', 63);
    // Host names and addresses: the kill-switch script, ping, curl and OpenVPN get them.
    QTest::newRow("host: name") << "host"
                                << "api.example.org" << true;
    QTest::newRow("host: single label") << "host"
                                        << "localhost" << true;
    QTest::newRow("host: hyphen inside") << "host"
                                         << "web-api.example.org" << true;
    QTest::newRow("host: IPv4") << "host"
                                << "203.0.113.7" << true;
    // Three 63-character labels, three dots and 61 'b's make 189 + 3 + 61 = 253 characters, which
    // is accepted. The next row has 62 'b's, making 254 characters, which is refused.
    QTest::newRow("host: 253 characters")
        << "host" << (label63 + '.' + label63 + '.' + label63 + '.' + repeated('b', 61)) << true;
    QTest::newRow("host: 254 characters")
        << "host" << (label63 + '.' + label63 + '.' + label63 + '.' + repeated('b', 62)) << false;
    QTest::newRow("host: label of 64") << "host" << (repeated('a', 64) + ".org") << false;
    QTest::newRow("host: empty") << "host"
                                 << "" << false;
    // A trailing line end is refused both after a name and after an address, so no value that
    // passes can carry a second line.
    QTest::newRow("host: final line end") << "host"
                                          << "api.example.org\n"
                                          << false;
    QTest::newRow("host: address with a final line end") << "host"
                                                         << "192.0.2.1\n"
                                                         << false;
    QTest::newRow("host: blank inside") << "host"
                                        << "api example.org" << false;
    QTest::newRow("host: option-like") << "host"
                                       << "-j" << false;
    QTest::newRow("host: leading hyphen label") << "host"
                                                << "-api.example.org" << false;
    QTest::newRow("host: trailing hyphen label") << "host"
                                                 << "api-.example.org" << false;
    QTest::newRow("host: empty label") << "host"
                                       << "api..example.org" << false;
    QTest::newRow("host: trailing dot") << "host"
                                        << "example.org." << false;
    QTest::newRow("host: command") << "host"
                                   << "$(touch /tmp/x)" << false;
    // Each dotted part must be in the range 0 to 255. There must be exactly four parts. A part may
    // not start with a zero.
    QTest::newRow("host: IPv4 out of range") << "host"
                                             << "203.0.113.256" << false;
    QTest::newRow("host: IPv4 short") << "host"
                                      << "203.0.113" << false;
    QTest::newRow("host: IPv4 leading zero") << "host"
                                             << "203.0.113.07" << false;
    QTest::newRow("host: with port") << "host"
                                     << "api.example.org:443" << false;
    // The plain host check refuses IPv6 text. The "host6" rows below pass true as the second
    // argument, which lets IPv6 addresses through while names still pass.
    QTest::newRow("host: IPv6 where not allowed") << "host"
                                                  << "2001:db8::1" << false;
    QTest::newRow("host: non-ASCII") << "host" << QString::fromUtf8("b\u00fccher.example") << false;
    QTest::newRow("host6: IPv6") << "host6"
                                 << "2001:db8::1" << true;
    QTest::newRow("host6: loop-back") << "host6"
                                      << "::1" << true;
    QTest::newRow("host6: mapped IPv4") << "host6"
                                        << "::ffff:192.0.2.1" << true;
    QTest::newRow("host6: name") << "host6"
                                 << "proxy.example.net" << true;
    // A zone suffix, square brackets or a leading blank are refused even with IPv6 allowed; only
    // the bare address is accepted.
    QTest::newRow("host6: zone") << "host6"
                                 << "fe80::1%eth0" << false;
    QTest::newRow("host6: final line end") << "host6"
                                           << "::1\n"
                                           << false;
    QTest::newRow("host6: blank before") << "host6"
                                         << " ::1" << false;
    QTest::newRow("host6: brackets") << "host6"
                                     << "[::1]" << false;
    QTest::newRow("host6: not an address") << "host6"
                                           << "2001:db8::g" << false;

    // IPv4 text as QHostAddress writes it.
    QTest::newRow("ipv4: canonical") << "ipv4"
                                     << "8.8.8.8" << true;
    // "8.8" is refused here, although normalisedIPv4 below reads it as 8.0.0.8. This check accepts
    // only the four-part text with no leading zeros.
    QTest::newRow("ipv4: short form") << "ipv4"
                                      << "8.8" << false;
    QTest::newRow("ipv4: leading zeros") << "ipv4"
                                         << "008.8.8.8" << false;
    QTest::newRow("ipv4: blank after") << "ipv4"
                                       << "8.8.8.8 " << false;
    QTest::newRow("ipv4: line end after") << "ipv4"
                                          << "8.8.8.8\n"
                                          << false;
    QTest::newRow("ipv4: IPv6") << "ipv4"
                                << "::1" << false;
    QTest::newRow("ipv4: name") << "ipv4"
                                << "dns.example.org" << false;

    // Port text.
    QTest::newRow("port: 1") << "port"
                             << "1" << true;
    QTest::newRow("port: 65535") << "port"
                                 << "65535" << true;
    QTest::newRow("port: 0") << "port"
                             << "0" << false;
    QTest::newRow("port: 65536") << "port"
                                 << "65536" << false;
    QTest::newRow("port: sign") << "port"
                                << "+80" << false;
    // The value 8080 is in range, but six digits with leading zeros are refused, so the text form
    // itself is checked.
    QTest::newRow("port: six digits") << "port"
                                      << "008080" << false;
    QTest::newRow("port: line end") << "port"
                                    << "80\n"
                                    << false;
    QTest::newRow("port: empty") << "port"
                                 << "" << false;

    // Control characters: Cc, Cf, Zl and Zp, by code point.
    QTest::newRow("control: plain") << "control"
                                    << "walker 42" << false;
    QTest::newRow("control: letters beyond ASCII")
        << "control" << QString::fromUtf8("p\u00e4ss\u20ac \u00f6") << false;
    // The key emoji is stored as two UTF-16 units. The check reads whole code points, and this row
    // shows the pair is not counted as a control character.
    QTest::newRow("control: emoji (a surrogate pair)")
        << "control" << QString::fromUtf8("key \U0001F511") << false;
    QTest::newRow("control: line end") << "control"
                                       << "a\nb" << true;
    QTest::newRow("control: carriage return") << "control"
                                              << "a\rb" << true;
    QTest::newRow("control: tab") << "control"
                                  << "a\tb" << true;
    QTest::newRow("control: NUL") << "control" << QString(QChar(0)) << true;
    QTest::newRow("control: DEL") << "control" << QString(QChar(0x7f)) << true;
    // U+0085 is in category Cc even though it lies outside ASCII, so it counts like the C0
    // controls above.
    QTest::newRow("control: next line U+0085") << "control" << QString(QChar(0x85)) << true;
    QTest::newRow("control: line separator U+2028")
        << "control" << QString::fromUtf8("bob\u2028x") << true;
    QTest::newRow("control: paragraph separator U+2029")
        << "control" << QString::fromUtf8("bob\u2029x") << true;
    // Zero-width space, the right-to-left override and the byte-order mark are all in category Cf.
    // They are invisible in text but still detected.
    QTest::newRow("control: zero-width space U+200B")
        << "control" << QString::fromUtf8("bo\u200bb") << true;
    QTest::newRow("control: right-to-left override U+202E")
        << "control" << QString::fromUtf8("a\u202eb") << true;
    QTest::newRow("control: byte-order mark U+FEFF")
        << "control" << QString::fromUtf8("bo\ufeffb") << true;
    // This variant also flags both quote marks and the Zl/Zp separators. The backslash row shows
    // it does not flag backslashes.
    QTest::newRow("controlOrQuote: double quote") << "controlOrQuote"
                                                  << "a\"b" << true;
    QTest::newRow("controlOrQuote: single quote") << "controlOrQuote"
                                                  << "a'b" << true;
    QTest::newRow("controlOrQuote: backslash") << "controlOrQuote"
                                               << "a\\b" << false;
    QTest::newRow("controlOrQuote: line separator")
        << "controlOrQuote" << QString::fromUtf8("a\u2028b") << true;

    // Obfuscation key: 128 letters and digits.
    const QString key = repeated('A', 64) + repeated('z', 63) + '9';
    QTest::newRow("key: 128") << "key" << key << true;
    QTest::newRow("key: 127") << "key" << key.left(127) << false;
    QTest::newRow("key: 129") << "key" << key + 'x' << false;
    QTest::newRow("key: final line end") << "key" << key + '\n' << false;
    // left(64), a blank and mid(65) keep the length at 128 by replacing one character. The refusal
    // therefore comes from the blank, not from the length.
    QTest::newRow("key: blank inside") << "key" << key.left(64) + ' ' + key.mid(65) << false;
    // Replacing the first letter with a non-ASCII one also keeps the length at 128. This row shows
    // only ASCII letters are counted.
    QTest::newRow("key: non-ASCII letter")
        << "key" << QString::fromUtf8("\u00e4") + key.mid(1) << false;

    // Access code: digits.
    QTest::newRow("code: digits") << "code"
                                  << "0123456789" << true;
    QTest::newRow("code: one digit") << "code"
                                     << "7" << true;
    QTest::newRow("code: empty") << "code"
                                 << "" << false;
    QTest::newRow("code: letter") << "code"
                                  << "12a4" << false;
    QTest::newRow("code: ampersand") << "code"
                                     << "12&x=1" << false;
    QTest::newRow("code: final line end") << "code"
                                          << "1234\n"
                                          << false;
    // Arabic-Indic digits are Unicode digits, but the access code accepts only ASCII 0-9.
    QTest::newRow("code: Arabic-Indic digits")
        << "code" << QString::fromUtf8("\u0661\u0662") << false;

    // Plain file names.
    QTest::newRow("file: name") << "file"
                                << "Germany 1" << true;
    QTest::newRow("file: empty") << "file"
                                 << "" << false;
    // A slash, a leading dot or a line end makes a name unusable as a single plain file name.
    QTest::newRow("file: slash") << "file"
                                 << "../etc/passwd" << false;
    QTest::newRow("file: hidden") << "file"
                                  << ".config" << false;
    QTest::newRow("file: line end") << "file"
                                    << "a\nb" << false;

    // Web addresses of the settings.
    QTest::newRow("http: site") << "http"
                                << "http://www.example.org/" << true;
    QTest::newRow("http: with port and path") << "http"
                                              << "http://192.0.2.1:8080/x" << true;
    QTest::newRow("http: other scheme") << "http"
                                        << "https://www.example.org/" << false;
    // A user part, a blank in the host or a bracketed IPv6 host are refused, as is a scheme other
    // than the one asked for.
    QTest::newRow("http: user part") << "http"
                                     << "http://a:b@www.example.org/" << false;
    QTest::newRow("http: host with a blank") << "http"
                                             << "http://www example.org/" << false;
    QTest::newRow("http: IPv6 host") << "http"
                                     << "http://[::1]/" << false;
    QTest::newRow("https: site") << "https"
                                 << "https://www.example.org" << true;

    // PPTP user names and passwords: one word in the peer file and chap-secrets.
    QTest::newRow("ppp: access code") << "ppp"
                                      << "0123456789" << true;
    // Punctuation, dollar signs and non-ASCII letters are allowed. Any kind of blank, a quote, a
    // backslash, '#' or an invisible format character is refused, so the value stays one word.
    QTest::newRow("ppp: punctuation and letters beyond ASCII")
        << "ppp" << QString::fromUtf8("p@ss$(x)&;\u00e4\u20ac") << true;
    QTest::newRow("ppp: empty") << "ppp"
                                << "" << false;
    QTest::newRow("ppp: blank") << "ppp"
                                << "pass word" << false;
    // A no-break space is refused like an ordinary blank, so Unicode spaces cannot split the word
    // either.
    QTest::newRow("ppp: no-break space") << "ppp" << QString::fromUtf8("pass\u00a0word") << false;
    QTest::newRow("ppp: tab") << "ppp"
                              << "pass\tword" << false;
    QTest::newRow("ppp: final line end") << "ppp"
                                         << "password\n"
                                         << false;
    QTest::newRow("ppp: double quote") << "ppp"
                                       << "pass\"word" << false;
    QTest::newRow("ppp: single quote") << "ppp"
                                       << "pass'word" << false;
    QTest::newRow("ppp: backslash") << "ppp"
                                    << "pass\\word" << false;
    QTest::newRow("ppp: comment sign") << "ppp"
                                       << "pass#word" << false;
    QTest::newRow("ppp: zero-width space") << "ppp" << QString::fromUtf8("pass\u200bword") << false;

    // Interface names of the default route.
    QTest::newRow("ifname: eth0") << "ifname"
                                  << "eth0" << true;
    QTest::newRow("ifname: predictable name") << "ifname"
                                              << "enp0s31f6" << true;
    QTest::newRow("ifname: VLAN and alias") << "ifname"
                                            << "eth0.10:1" << true;
    QTest::newRow("ifname: hyphen and underscore") << "ifname"
                                                   << "br-lan_2" << true;
    // Fifteen characters is the longest Linux interface name, because the kernel's name buffer of
    // 16 bytes keeps one byte for the terminating zero.
    QTest::newRow("ifname: 15 characters") << "ifname" << repeated('v', 15) << true;
    QTest::newRow("ifname: 16 characters") << "ifname" << repeated('v', 16) << false;
    QTest::newRow("ifname: empty") << "ifname"
                                   << "" << false;
    QTest::newRow("ifname: option-like") << "ifname"
                                         << "-net" << false;
    QTest::newRow("ifname: blank") << "ifname"
                                   << "eth 0" << false;
    QTest::newRow("ifname: final line end") << "ifname"
                                            << "eth0\n"
                                            << false;
    QTest::newRow("ifname: slash") << "ifname"
                                   << "eth0/1" << false;
    QTest::newRow("ifname: command") << "ifname"
                                     << "$(reboot)" << false;
    QTest::newRow("ifname: non-ASCII") << "ifname" << QString::fromUtf8("\u00e4th0") << false;

    // The "DNS address" setting: a whole unicast or loop-back IPv4 address.
    QTest::newRow("dns: public resolver") << "dns"
                                          << "203.0.113.53" << true;
    QTest::newRow("dns: local resolver") << "dns"
                                         << "127.0.0.53" << true;
    QTest::newRow("dns: 1.0.0.1") << "dns"
                                  << "1.0.0.1" << true;
    QTest::newRow("dns: last unicast") << "dns"
                                       << "223.255.255.255" << true;
    QTest::newRow("dns: this network") << "dns"
                                       << "0.0.0.0" << false;
    QTest::newRow("dns: in 0.0.0.0/8") << "dns"
                                       << "0.1.2.3" << false;
    QTest::newRow("dns: multicast") << "dns"
                                    << "224.0.0.251" << false;
    QTest::newRow("dns: broadcast") << "dns"
                                    << "255.255.255.255" << false;
    QTest::newRow("dns: short form") << "dns"
                                     << "8.8" << false;
    // Unlike normalisedIPv4, which gives no reading for this text, the setting check simply
    // refuses it because of the leading zero.
    QTest::newRow("dns: leading zero") << "dns"
                                       << "203.0.113.053" << false;
    QTest::newRow("dns: IPv6") << "dns"
                               << "2001:db8::53" << false;
    QTest::newRow("dns: name") << "dns"
                               << "dns.example.org" << false;
    // A valid address followed by a line end and more text is refused, so the setting cannot add
    // further lines where it is written.
    QTest::newRow("dns: directive") << "dns"
                                    << "203.0.113.53\nup /bin/sh" << false;
}

void InputCheckTest::check()
{
    QFETCH(QString, check);
    QFETCH(QString, text);
    QFETCH(bool, expected);

    // result starts as the opposite of the expected value, so a row that reached the comparison
    // without being set would fail rather than pass.
    bool result = !expected;
    // The check names are compared in turn. "host6" calls the host check with IPv6 allowed. Both
    // "http" and "https" pass the check's own name as the second argument. A name no branch knows
    // fails the row.
    if (check == QLatin1String("host"))
        result = InputCheck::isHostName(text);
    else if (check == QLatin1String("host6"))
        result = InputCheck::isHostName(text, true);
    else if (check == QLatin1String("ipv4"))
        result = InputCheck::isIPv4Text(text);
    else if (check == QLatin1String("port"))
        result = InputCheck::isPortText(text);
    else if (check == QLatin1String("control"))
        result = InputCheck::hasControl(text);
    else if (check == QLatin1String("controlOrQuote"))
        result = InputCheck::hasControlOrQuote(text);
    else if (check == QLatin1String("key"))
        result = InputCheck::isObfuscationKey(text);
    else if (check == QLatin1String("code"))
        result = InputCheck::isAccessCode(text);
    else if (check == QLatin1String("file"))
        result = InputCheck::isPlainFileName(text);
    else if (check == QLatin1String("http") || check == QLatin1String("https"))
        result = InputCheck::isWebUrl(text, check);
    else if (check == QLatin1String("ppp"))
        result = InputCheck::isPppWord(text);
    else if (check == QLatin1String("ifname"))
        result = InputCheck::isInterfaceName(text);
    else if (check == QLatin1String("dns"))
        result = InputCheck::isDnsSetting(text);
    else
        QFAIL("unknown check");
    // For "control" and "controlOrQuote" the result means a forbidden character was found. For
    // every other check it means the text was accepted.
    QCOMPARE(result, expected);
}

// The integer form of the port check uses the same range, 1 to 65535, as the port text rows.
void InputCheckTest::portNumbers()
{
    QVERIFY(!InputCheck::isPort(-1));
    QVERIFY(!InputCheck::isPort(0));
    QVERIFY(InputCheck::isPort(1));
    QVERIFY(InputCheck::isPort(65535));
    QVERIFY(!InputCheck::isPort(65536));
}

// Text is read the way the classic dotted-quad parser reads it. The last part fills all the bytes
// not taken by the parts before it.
void InputCheckTest::normalisedAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: no plain reading
    QTest::newRow("whole address") << "192.0.2.1"
                                   << "192.0.2.1";
    // In "8.8", the first part is the top byte and the final 8 fills the remaining three bytes,
    // giving 0.0.8, so the result is 8.0.0.8.
    QTest::newRow("two parts") << "8.8"
                               << "8.0.0.8";
    // The last part, 258, fills two bytes as 1 × 256 + 2, so "10.1.258" reads as 10.1.1.2.
    QTest::newRow("three parts") << "10.1.258"
                                 << "10.1.1.2";
    // 3221225985 = 192 × 16777216 + 2 × 256 + 1, which as one 32-bit number gives 192.0.2.1.
    QTest::newRow("one number") << "3221225985"
                                << "192.0.2.1";
    // The last part, 65536, fills three bytes as 1 × 65536, giving 1.0.0, so the result is
    // 10.1.0.0.
    QTest::newRow("large last part") << "10.65536"
                                     << "10.1.0.0";
    QTest::newRow("zero") << "0"
                          << "0.0.0.0";
    // A leading zero or a 0x prefix would give an octal or hexadecimal reading. The rows expect no
    // reading at all for such text.
    QTest::newRow("leading zero, read as octal") << "203.0.113.053"
                                                 << "";
    QTest::newRow("hexadecimal") << "0x8.8.8.8"
                                 << "";
    QTest::newRow("part too large") << "8.256.1.1"
                                    << "";
    QTest::newRow("five parts") << "1.2.3.4.5"
                                << "";
    QTest::newRow("trailing dot") << "8.8."
                                  << "";
    QTest::newRow("blank around") << " 8.8.8.8"
                                  << "";
    QTest::newRow("name") << "dns.example.org"
                          << "";
    QTest::newRow("empty") << ""
                           << "";
}

// An empty expected string means normalisedIPv4 found no plain reading of the text.
void InputCheckTest::normalisedAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QCOMPARE(InputCheck::normalisedIPv4(text), address);
}

// Each entry is sorted into one kind: IPv4 or IPv6 host, IPv4 or IPv6 subnet, a name, or unusable.
void InputCheckTest::routingEntries_data()
{
    using E = InputCheck::RoutingEntry;
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("kind");
    QTest::newRow("IPv4 address") << "123.222.156.126" << int(E::IPv4Host);
    QTest::newRow("IPv4 subnet") << "56.145.67.89/4" << int(E::IPv4Subnet);
    QTest::newRow("IPv4 /0") << "0.0.0.0/0" << int(E::IPv4Subnet);
    // IPv4 prefixes run from 0 to 32 and IPv6 prefixes from 0 to 128. One more, or a prefix with a
    // leading zero, makes the entry unusable.
    QTest::newRow("IPv4 /32") << "192.0.2.1/32" << int(E::IPv4Subnet);
    QTest::newRow("IPv4 /33") << "192.0.2.1/33" << int(E::Unusable);
    QTest::newRow("IPv4 prefix with a leading zero") << "192.0.2.0/024" << int(E::Unusable);
    QTest::newRow("IPv4 leading zero") << "010.1.2.3" << int(E::Unusable);
    QTest::newRow("IPv4 short form") << "10.1" << int(E::Unusable);
    QTest::newRow("IPv6 address") << "2001:db8::1" << int(E::IPv6Host);
    QTest::newRow("IPv6 subnet") << "2001:db8::/32" << int(E::IPv6Subnet);
    QTest::newRow("IPv6 /128") << "::1/128" << int(E::IPv6Subnet);
    QTest::newRow("IPv6 /129") << "2001:db8::/129" << int(E::Unusable);
    QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << int(E::Unusable);
    QTest::newRow("name") << "domain.com" << int(E::Name);
    // Underscores are accepted in routing names, and a single label with no dot is also a name.
    QTest::newRow("name with an underscore") << "_sip._udp.example.org" << int(E::Name);
    QTest::newRow("one label") << "intranet" << int(E::Name);
    QTest::newRow("name with a slash") << "domain.com/24" << int(E::Unusable);
    QTest::newRow("blank inside") << "1.2.3.4 5" << int(E::Unusable);
    QTest::newRow("option-like") << "-net_gateway" << int(E::Unusable);
    QTest::newRow("quote") << "vpn\"example.org" << int(E::Unusable);
    QTest::newRow("line end") << "1.2.3.4\nup /bin/sh" << int(E::Unusable);
    QTest::newRow("non-ASCII name") << QString::fromUtf8("\u00e4.example") << int(E::Unusable);
    QTest::newRow("label too long") << repeated('a', 64) + ".org" << int(E::Unusable);
    // Four labels of 62 letters, each followed by a dot, plus "org" make 4 × 63 + 3 = 255
    // characters, which is too long even though no label is.
    QTest::newRow("name too long")
        << (repeated('a', 62) + '.').repeated(4) + QStringLiteral("org") << int(E::Unusable);
    QTest::newRow("empty") << "" << int(E::Unusable);
}

// The kind is stored and compared as a plain int, so the column holds int values and the result is
// cast the same way.
void InputCheckTest::routingEntries()
{
    QFETCH(QString, entry);
    QFETCH(int, kind);
    QCOMPARE(int(InputCheck::routingEntry(entry)), kind);
}

TARNWICK_TEST_MAIN(InputCheckTest)
#include "tst_inputcheck.moc"
