// What of a downloaded server configuration reaches the session configuration: the file read
// as OpenVPN 2.6 reads it (refused as a whole where that reading is ambiguous), the options of
// the allow-list with their arguments checked and written back quoted one way, everything else
// an empty line with a diagnostic and a note in OpenVPN's log that name it. One table, run
// through writeSessionConfig; tst_sessionconfig_netns checks the quoted forms against OpenVPN.

#include "connection/connectionmanager.h"
#include "sessionconfigenv.h"
#include "tests/support/testsupport.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

const char kServerName[] = "Table Server";

QByteArray repeated(char c, int n)
{
    return QByteArray(n, c);
}

} // namespace

class TestServerConfigFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void filter_data();
    void filter();

private:
    SessionConfigEnv env;
};

void TestServerConfigFilter::initTestCase()
{
    QVERIFY(env.setUp());
}

void TestServerConfigFilter::init()
{
    env.resetRunDirectory();
    env.writeSettings({});
    // The folder as an archive may lay it out: certificate files, a link to a file elsewhere,
    // a sub-folder and a hidden file.
    const QString folder = env.certDir();
    for (const char *name : {"ca.crt", "client.key", ".hidden.crt"}) {
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    }
    QVERIFY(QDir().mkpath(folder + "/sub"));
    QFile outside(env.root() + "/outside.crt");
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    QVERIFY(QFile::link(env.root() + "/outside.crt", folder + "/link.crt"));
}

// input: the server's file; output: the session configuration, or empty when the file is
// refused (then reason is the refusal); dropped: the options the diagnostics name, in order.
void TestServerConfigFilter::filter_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArrayList>("dropped");
    QTest::addColumn<QString>("reason");

    const auto keep = [](const char *tag, const QByteArray &text) {
        QTest::newRow(tag) << "udp" << text << text << QByteArrayList() << QString();
    };
    const auto pass = [](const char *tag, const QByteArray &in, const QByteArray &out,
                         const QByteArrayList &dropped = {}) {
        QTest::newRow(tag) << "udp" << in << out << dropped << QString();
    };
    const auto refuse = [](const char *tag, const QByteArray &in, const QString &reason) {
        QTest::newRow(tag) << "udp" << in << QByteArray() << QByteArrayList() << reason;
    };

    // ---- The real files pass unchanged in meaning ----
    pass("the stand-in's file",
         "client\ndev tap\nproto udp\nremote 198.51.100.2 1194\nnobind\n# Germany 2\n<ca>\n"
         "-----BEGIN CERTIFICATE-----\nTEST\n-----END CERTIFICATE-----\n</ca>\n",
         "client\ndev tap\nproto udp\nremote 198.51.100.7 1194\nnobind\n# Germany 2\n<ca>\n"
         "-----BEGIN CERTIFICATE-----\nTEST\n-----END CERTIFICATE-----\n</ca>\n");
    keep("every option of the allow-list",
         "client\npull\ntls-client\ndev tap\ndev-type tap\n"
         "nobind\nfloat\nresolv-retry infinite\nresolv-retry 30\nexplicit-exit-notify 2\n"
         "persist-key\npersist-tun\nauth-nocache\nremote-cert-tls server\n"
         "verify-x509-name vpn.example.net name\nverify-x509-name CN=vpn,O=Tarnwick\n"
         "cipher AES-256-GCM\ndata-ciphers AES-256-GCM:AES-128-GCM:?CHACHA20-POLY1305\n"
         "auth SHA256\nkey-direction 1\ncomp-lzo\ncomp-lzo no\ncompress lz4-v2\ncompress\n"
         "verb 4\nmute 20\ntun-mtu 1500\nmssfix\nmssfix 1450 mtu\nfragment 1300\n"
         "keepalive 10 60\nping 10\nping-restart 60\nreneg-sec 3600\nreneg-sec 3600 600\n"
         "sndbuf 393216\nrcvbuf 0\ndhcp-option DNS 10.8.0.1\ndhcp-option DOMAIN example.org\n"
         "ca ca.crt\ncert ca.crt\nkey client.key\ntls-auth client.key 1\ntls-crypt client.key\n");
    keep("inline blocks",
         "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n<cert>\n"
         "</cert>\n<key>\n</key>\n<tls-auth>\n-----BEGIN OpenVPN Static key V1-----\n"
         "00ff\n</tls-auth>\n<tls-crypt>\n</tls-crypt>\n");
    keep("comments hold anything but control characters",
         "# it's \"quoted\" \\ <ca> up /bin/sh\n; plugin x.so\n  # indented\n\t;\n#\n");
    pass("a line of 254 bytes", "#" + repeated('a', 253) + "\n", "#" + repeated('a', 253) + "\n");
    pass("line ends: CRLF, no final line end, blank lines", "client\r\n\r\n   \r\n\t\nverb 3",
         "client\n\n\n\nverb 3\n");

    // ---- The way OpenVPN splits a line ----
    pass("blanks and tabs between words", "\t verb \t 3 \t\n", "verb 3\n");
    pass("a leading -- is dropped", "--nobind\n--verb 3\n", "nobind\nverb 3\n");
    pass("only two dashes are dropped", "---nobind\n--\n", "\n\n", {"-nobind", "--"});
    pass("a word starting with # or ; ends the line",
         "verb 3 #it's a comment\nnobind ;\"x\"\nverb 3 # up /bin/sh\n",
         "verb 3\nnobind\nverb 3\n");
    pass("# or ; inside a word is part of it", "nobind#x\nverb 3;up\n", "\n\n",
         {"nobind#x", "verb"});
    pass("a byte-order mark before the first line",
         "\xEF\xBB\xBF"
         "client\n",
         "client\n");
    pass("a byte-order mark on a later line", "client\n\xEF\xBB\xBFnobind\n", "client\n\n",
         {"\\xEF\\xBB\\xBFnobind"});
    pass("spaces around block lines", "  <ca>\nx\n  </ca>  \n", "<ca>\nx\n</ca>\n");
    pass("a block start after dashes", "--<ca>\nx\n</ca>\n", "<ca>\nx\n</ca>\n");

    // ---- Refused: what OpenVPN could read otherwise ----
    refuse("NUL in a comment", QByteArray("# a\0b\nverb 3\n", 13), "a control character on line 1");
    refuse("NUL hiding an option", QByteArray("#\0", 2) + repeated('a', 253) + "up /bin/sh\n",
           "on line 1");
    refuse("carriage return inside a line", "verb 3\rup /bin/sh\n",
           "a control character on line 1");
    refuse("vertical tab", "nobind\n\vup /bin/sh\n", "a control character on line 2");
    refuse("form feed", "verb 3\fx\n", "a control character on line 1");
    refuse("escape", "# \x1b[2J\n", "a control character on line 1");
    refuse("delete", "# \x7f\n", "a control character on line 1");
    refuse("a line of 255 bytes", "client\n#" + repeated('a', 254) + "\n",
           "a line of 255 bytes or more on line 2");
    refuse("254 bytes and a carriage return", "#" + repeated('a', 253) + "\r\n",
           "a line of 255 bytes or more on line 1");
    refuse("an over-long line hiding an option", "#" + repeated('a', 255) + "up /bin/sh\n",
           "a line of 255 bytes or more on line 1");
    refuse("an over-long line inside a block", "<ca>\n" + repeated('A', 300) + "\n</ca>\n",
           "a line of 255 bytes or more on line 2");
    refuse("an over-long end line of a block",
           "<ca>\nx\n" + repeated('A', 255) + "</ca>" + repeated('B', 250) + "up /bin/sh\n",
           "a line of 255 bytes or more on line 3");
    refuse("quoted name glued to a quoted argument", "\"up\"\"/bin/sh\"\n",
           "a quote or backslash in the option name on line 1");
    refuse("quoted name glued to a path", "\"up\"/bin/sh\n",
           "a quote or backslash in the option name on line 1");
    refuse("single quotes", "'up' /bin/sh\n", "a quote or backslash in the option name on line 1");
    refuse("quoted name", "client\n\"status\" s.log\n",
           "a quote or backslash in the option name on line 2");
    refuse("backslash and blank before the name", "\\ up /bin/sh\n",
           "a backslash and a blank between words on line 1");
    refuse("backslash inside a name", "u\\p /bin/sh\n",
           "a quote or backslash in the option name on line 1");
    refuse("quote inside a block", "<ca>\n\"\n</ca>\n", "a quote or backslash on line 2");
    refuse("backslash inside a block", "<key>\nA\\\n</key>\n", "a quote or backslash on line 2");
    refuse("a block not on the list", "<auth-user-pass>\nuser\npass\n</auth-user-pass>\n",
           "the block <auth-user-pass> is not allowed on line 1");
    refuse("a block named in capitals", "<CA>\nx\n</CA>\n", "the block <CA> is not allowed");
    refuse("a block not closed", "client\n<ca>\nx\n", "the block <ca> is not closed on line 2");
    refuse("an end line without its block", "</ca>\n", "no block line on line 1");
    refuse("another block's end line inside a block", "<ca>\n</cert>\n</ca>\n",
           "a '<' inside the block <ca> on line 2");
    refuse("text after a block's end", "<ca>\nx\n</ca>up /bin/sh\n",
           "a '<' inside the block <ca> on line 3");
    refuse("text after a block's start", "<ca> x\n</ca>\n", "no block line on line 1");
    refuse("a block start glued to text", "<ca>up\n</ca>\n", "no block line on line 1");
    refuse("a '<' in an argument", "verb <3\n", "no block line on line 1");
    refuse("a block inside <connection>", "<connection>\nremote a 1\n<ca>\n</ca>\n</connection>\n",
           "a block inside the block <connection> on line 3");
    refuse("text after the end of <connection>",
           "<connection>\nremote a 1\n</connection> up /bin/sh\n", "no block line on line 3");

    // ---- Quoted and escaped arguments: read as OpenVPN reads them, written one way ----
    keep("a quoted certificate name", "verify-x509-name \"CN=vpn server\" name\n");
    pass("single quotes, an escaped blank, quotes not needed",
         "verify-x509-name 'CN=vpn server' name\nverify-x509-name CN=vpn\\ server name\n"
         "verify-x509-name \"vpn\" \"name\"\nverb \"3\"\nca 'ca.crt'\ndev \"tap\"\n",
         "verify-x509-name \"CN=vpn server\" name\nverify-x509-name \"CN=vpn server\" name\n"
         "verify-x509-name vpn name\nverb 3\nca ca.crt\ndev tap\n");
    pass("escapes inside double quotes", "verify-x509-name \"say \\\"hi\\\" \\\\ \\ there\" name\n",
         "verify-x509-name \"say \\\"hi\\\" \\\\  there\" name\n");
    pass("single quotes keep backslashes and double quotes", "verify-x509-name 'a\\b \"c\"' name\n",
         "verify-x509-name \"a\\\\b \\\"c\\\"\" name\n");
    pass("comment characters inside quotes, a comment after them",
         "verify-x509-name \"vpn #1; server\" name # pinned \"x\n"
         "verify-x509-name \"#1\" name ;it's\n",
         "verify-x509-name \"vpn #1; server\" name\nverify-x509-name \"#1\" name\n");
    keep("a name in another script",
         "verify-x509-name \"CN=\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 1\"\n");
    pass("the session's own values from quoted words",
         "remote \"192.0.2.10\" '1194'\nproto \"tcp\"\n", "remote 198.51.100.7 1194\nproto udp\n");
    pass("quoted words where no blank is allowed",
         "verb \"3 4\"\nca \"ca.crt \"\nverify-x509-name \"\" name\nroute \"10.0.0.0\" 255.0.0.0\n",
         "\n\n\n\n", {"verb", "ca", "verify-x509-name", "route"});
    pass("a line too long once quoted",
         "verify-x509-name '" + repeated('"', 120) + "' name\nverify-x509-name '" +
             repeated('"', 100) + "' name\n",
         "\nverify-x509-name \"" + QByteArray(100, '"').replace("\"", "\\\"") + "\" name\n",
         {"verify-x509-name"});
    refuse("a closing quote with more of the word", "verify-x509-name \"vpn server\"name\n",
           "more of a word after its closing quote on line 1");
    refuse("two quoted parts glued", "verify-x509-name \"vpn\"\"server\" name\n",
           "more of a word after its closing quote on line 1");
    refuse("a comment glued to a closing quote", "verify-x509-name \"vpn\"#x name\n",
           "more of a word after its closing quote on line 1");
    refuse("a quote inside a word", "verify-x509-name vpn\" server\" name\n",
           "a quote inside a word on line 1");
    refuse("a single quote inside a word", "verify-x509-name it's name\n",
           "a quote inside a word on line 1");
    refuse("a quote not closed", "client\nverify-x509-name 'vpn server name\n",
           "a quote that is not closed on line 2");
    refuse("a backslash before a letter", "verify-x509-name vpn\\tserver name\n",
           "a backslash before a character other than a backslash, a double quote or a blank on "
           "line 1");
    refuse("a backslash before a single quote in double quotes",
           "verify-x509-name \"vpn\\'s\" name\n", "a backslash before a character other than");
    refuse("a backslash before a comment", "verb 3 \\#x\n", "a backslash before a character");
    refuse("a backslash and a blank between words", "verb \\ 3\n",
           "a backslash and a blank between words on line 1");
    refuse("a backslash at the end of the line", "verify-x509-name vpn name\\\n",
           "a backslash at the end of the line on line 1");
    refuse("a backslash at the end inside quotes", "verify-x509-name \"vpn\\\n",
           "a backslash at the end of the line on line 1");

    // ---- Options that only tighten the TLS session and the checks of the server ----
    keep("the tightening options",
         "remote-cert-tls server\nremote-cert-ku\nremote-cert-ku a0 88\n"
         "remote-cert-eku \"TLS Web Server Authentication\"\n"
         "remote-cert-eku 1.3.6.1.5.5.7.3.1\nns-cert-type server\ntls-version-min 1.2\n"
         "tls-version-min 1.3 or-highest\ntls-cert-profile preferred\ntls-cert-profile suiteb\n"
         "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305:"
         "DHE-RSA-AES128-GCM-SHA256\n"
         "tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS-CHACHA20-POLY1305-SHA256\n"
         "tls-groups X25519:secp384r1:prime256v1\n");
    pass("forms that would loosen them",
         "tls-version-min 1.0\ntls-version-min 1.1 or-highest\ntls-version-min 1.2 x\n"
         "tls-version-max 1.2\ntls-cert-profile legacy\ntls-cert-profile insecure\n"
         "tls-cipher DEFAULT:@SECLEVEL=0\ntls-cipher ALL:eNULL\n"
         "tls-cipher TLS-RSA-WITH-AES-256-GCM-SHA384\ntls-cipher ECDHE-RSA-AES256-SHA\n"
         "tls-ciphersuites TLS_AES_128_CCM_8_SHA256\ntls-groups ffdhe2048\n"
         "remote-cert-ku 0\nremote-cert-ku 10000\nremote-cert-eku \"TLS Web Client "
         "Authentication\"\nremote-cert-eku clientAuth\nns-cert-type client\n"
         "x509-username-field OU\npeer-fingerprint AD:B0:95\n"
         "remote-cert-eku serverAuth\n", // a short name that OpenVPN never matches
         repeated('\n', 20),
         {"tls-version-min",  "tls-version-min",     "tls-version-min",  "tls-version-max",
          "tls-cert-profile", "tls-cert-profile",    "tls-cipher",       "tls-cipher",
          "tls-cipher",       "tls-cipher",          "tls-ciphersuites", "tls-groups",
          "remote-cert-ku",   "remote-cert-ku",      "remote-cert-eku",  "remote-cert-eku",
          "ns-cert-type",     "x509-username-field", "peer-fingerprint", "remote-cert-eku"});

    // ---- The allow-list ----
    pass("options that run programs or load code",
         "up /bin/sh\ndown /bin/sh\nroute-up /bin/sh\nroute-pre-down /bin/sh\nipchange /bin/sh\n"
         "tls-verify /bin/sh\niproute /bin/sh\nplugin x.so\nscript-security 3\n"
         "setenv PATH /tmp\nconfig other.conf\nauth-user-pass-verify /bin/sh via-env\n"
         "learn-address /bin/sh\nclient-connect /bin/sh\nengine dynamic\nproviders legacy\n"
         "dns-updown /bin/sh\n",
         repeated('\n', 17),
         {"up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "iproute", "plugin",
          "script-security", "setenv", "config", "auth-user-pass-verify", "learn-address",
          "client-connect", "engine", "providers", "dns-updown"});
    pass("options that read, write or send files",
         "auth-user-pass\nauth-user-pass ca.crt\nhttp-proxy 127.0.0.1 8080 ca.crt basic\n"
         "socks-proxy 127.0.0.1 1080 ca.crt\npkcs12 ca.crt\naskpass ca.crt\n"
         "status s.log\nlog-append l.log\nlog l.log\nwritepid p\nmanagement m unix\n"
         "cd /\nchroot /\nuser root\ngroup root\ndaemon\ntmp-dir /tmp\nreplay-persist r\n"
         "crl-verify ca.crt\nextra-certs ca.crt\n",
         repeated('\n', 20), {"auth-user-pass", "auth-user-pass", "http-proxy",
                              "socks-proxy",    "pkcs12",         "askpass",
                              "status",         "log-append",     "log",
                              "writepid",       "management",     "cd",
                              "chroot",         "user",           "group",
                              "daemon",         "tmp-dir",        "replay-persist",
                              "crl-verify",     "extra-certs"});
    pass("options that open, create or remove devices",
         "dev-node /dev/net/tun\nmktun\nrmtun\ndev tap0\ndev eth0\ndev-type null\n",
         repeated('\n', 6), {"dev-node", "mktun", "rmtun", "dev", "dev", "dev-type"});
    pass("files outside the folder",
         "ca /etc/ssl/certs/ca.pem\nca ../outside.crt\ncert link.crt\nkey sub\n"
         "ca .hidden.crt\nkey missing.key\ntls-auth ./client.key 1\ntls-auth client.key 2\n",
         repeated('\n', 8), {"ca", "ca", "cert", "key", "ca", "key", "tls-auth", "tls-auth"});
    pass("arguments of the wrong form",
         "nobind x\nclient 1\nverb 5\nverb 3x\nverb -1\nverb\nresolv-retry forever\n"
         "remote-cert-tls client\nkey-direction 2\nkeepalive 10\ncipher AES/GCM\n"
         "dhcp-option DNS 10.8.0.2 extra\ndhcp-option DNS 010.8.0.1\ndhcp-option NTP 1.2.3.4\n"
         "tun-mtu 20\nsndbuf 12345678901\n",
         repeated('\n', 16),
         {"nobind", "client", "verb", "verb", "verb", "verb", "resolv-retry", "remote-cert-tls",
          "key-direction", "keepalive", "cipher", "dhcp-option", "dhcp-option", "dhcp-option",
          "tun-mtu", "sndbuf"});
    pass("the server's own obfuscation line", "obfuscate abc\n", "\n", {"obfuscate"});
    // OpenVPN's null cipher and digest would run the data channel without encryption or
    // authentication; other names pass as before.
    pass("the null cipher and digest",
         "cipher none\ndata-ciphers none\ndata-ciphers AES-256-GCM:none\n"
         "data-ciphers ?none:AES-256-GCM\ndata-ciphers-fallback none\nauth none\n"
         "cipher AES-256-GCM\nauth SHA256\n",
         "\n\n\n\n\n\ncipher AES-256-GCM\nauth SHA256\n",
         {"cipher", "data-ciphers", "data-ciphers", "data-ciphers", "data-ciphers-fallback",
          "auth"});
    pass("a <connection> block has its own short list",
         "<connection>\nremote 192.0.2.1 1194\nproto tcp\nport 1195\nnobind\nfloat\n"
         "explicit-exit-notify 1\ntun-mtu 1400\nmssfix 1300\nfragment 1300\n# a comment\n"
         "http-proxy 127.0.0.1 8080 ca.crt\nsocks-proxy 127.0.0.1 1080\nverb 3\n"
         "dhcp-option DNS 10.8.0.1\nredirect-gateway def1\n</connection>\n",
         "<connection>\nremote 198.51.100.7 1194\nproto udp\nport 1194\nnobind\nfloat\n"
         "explicit-exit-notify 1\ntun-mtu 1400\nmssfix 1300\nfragment 1300\n# a comment\n"
         "\n\n\n\n\n</connection>\n",
         {"http-proxy", "socks-proxy", "verb", "dhcp-option", "redirect-gateway"});

    // ---- Routing is the user's: matched by words, never passed ----
    pass("routing options however they are written",
         "redirect-gateway def1\nredirect-gateway  def1\nredirect-gateway\tdef1\n"
         "redirect-gateway def1 \n--redirect-gateway def1\nredirect-gateway def1 bypass-dhcp\n"
         "redirect-private def1\nroute 10.0.0.0 255.0.0.0 net_gateway\nroute-ipv6 ::/0\n"
         "route-nopull\npull-filter ignore redirect-gateway\n",
         repeated('\n', 11),
         {"redirect-gateway", "redirect-gateway", "redirect-gateway", "redirect-gateway",
          "redirect-gateway", "redirect-gateway", "redirect-private", "route", "route-ipv6",
          "route-nopull", "pull-filter"});

    // ---- The session's own values, matched by words ----
    pass("address, port and protocol replaced however the line is written",
         "remote\t192.0.2.10  1194\nproto  tcp\n--remote 192.0.2.10 1194 # old\n"
         "remote 999.0.0.1 99999\n",
         "remote 198.51.100.7 1194\nproto udp\nremote 198.51.100.7 1194\n"
         "remote 198.51.100.7 1194\n");
    // Every line that names where or how to connect names the listed server's address and port
    // and the session protocol, whatever the download wrote there; inside <connection> too.
    pass("every remote, proto and port line, whatever its form",
         "remote vpn.example.net 1194\nremote 192.0.2.11 1194 udp\nremote 2001:db8::1 1194\n"
         "remote 192.0.2.12\nremote a 70000\nremote -a 1\nremote a 1 sctp\nremote a 1 udp x\n"
         "remote\nport 443\nport 0\nproto tcp-client\nproto udp4\nproto tcp6\n"
         "proto tcp-server\nproto\n<connection>\nremote 192.0.2.13 443 tcp\nproto tcp4-client\n"
         "port 443\n</connection>\n",
         "remote 198.51.100.7 1194\nremote 198.51.100.7 1194\nremote 198.51.100.7 1194\n"
         "remote 198.51.100.7 1194\nremote 198.51.100.7 1194\nremote 198.51.100.7 1194\n"
         "remote 198.51.100.7 1194\nremote 198.51.100.7 1194\nremote 198.51.100.7 1194\n"
         "port 1194\nport 1194\nproto udp\nproto udp\nproto udp\nproto udp\nproto udp\n"
         "<connection>\nremote 198.51.100.7 1194\nproto udp\nport 1194\n</connection>\n");
    QTest::newRow("tcp: every protocol variant names tcp")
        << "tcp"
        << QByteArray("proto udp4\nproto udp6\nproto udp\nremote 192.0.2.11 1194 udp\nport 1194\n")
        << QByteArray("proto tcp\nproto tcp\nproto tcp\nremote 198.51.100.8 443\nport 443\n")
        << QByteArrayList() << QString();
    QTest::newRow("tcp: a bare explicit-exit-notify is emptied")
        << "tcp" << QByteArray("proto udp\nexplicit-exit-notify\nexplicit-exit-notify 1\n")
        << QByteArray("proto tcp\n\nexplicit-exit-notify 1\n") << QByteArrayList() << QString();
}

void TestServerConfigFilter::filter()
{
    QFETCH(QString, protocol);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QByteArrayList, dropped);
    QFETCH(QString, reason);

    QFile server(env.certDir() + "/" + kServerName + ".ovpn");
    QVERIFY(server.open(QIODevice::WriteOnly));
    QCOMPARE(server.write(input), qint64(input.size()));
    server.close();
    // A session configuration of an earlier connection.
    QFile stale(env.certDir() + "/currentConfig.ovpn");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("up /bin/sh\n");
    stale.close();

    for (const QByteArray &name : qAsConst(dropped)) {
        QTest::ignoreMessage(
            QtInfoMsg, QRegularExpression(QStringLiteral("^left out the option ") +
                                          QRegularExpression::escape(QString::fromLatin1(name)) +
                                          QStringLiteral(" on line [0-9]+ ")));
    }
    if (!reason.isEmpty()) {
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^refused the server configuration: .*") +
                               QRegularExpression::escape(reason)));
    }

    // The client creates OpenVPN's log before each start; the log view shows it.
    const QString log = env.runDir() + "/tarnwick_openvpn.log";
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    logFile.close();

    ConnectionManager manager;
    const bool written =
        manager.writeSessionConfig(SessionConfigEnv::server(kServerName, "DE"), protocol);
    // One note a line, with the option's name and line number but nothing else of the line.
    const QString stamp =
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Tarnwick VPN: ");
    const QStringList notes =
        QString::fromUtf8(SessionConfigEnv::readFile(log)).split('\n', Qt::SkipEmptyParts);
    if (!reason.isEmpty()) {
        QVERIFY(!written);
        QVERIFY(!QFile::exists(manager.sessionConfigPath()));
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().contains(QRegularExpression(stamp +
                                                           "refused the server configuration: .*" +
                                                           QRegularExpression::escape(reason))),
                 qPrintable(notes.first()));
        return;
    }
    QVERIFY(written);
    QCOMPARE(SessionConfigEnv::readFile(manager.sessionConfigPath()), output);
    QCOMPARE(SessionConfigEnv::fileMode(manager.sessionConfigPath()), 0600);
    QCOMPARE(notes.size(), dropped.size());
    for (int i = 0; i < notes.size(); ++i) {
        const QRegularExpression note(
            stamp + "left out the option " +
            QRegularExpression::escape(QString::fromLatin1(dropped.at(i))) +
            " on line [0-9]+ of the server configuration: (not on the allow-list|not allowed "
            "inside <connection>|the wrong number of arguments|argument [0-9]+ is not of the "
            "allowed form|the user's routing settings decide|too long for one line once "
            "quoted|the null cipher or digest \"none\" is never used)$");
        QVERIFY2(notes.at(i).contains(note), qPrintable(notes.at(i)));
    }
}

TARNWICK_TEST_MAIN(TestServerConfigFilter)
#include "tst_serverconfigfilter.moc"
