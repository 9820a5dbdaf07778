#include "connection/openvpnallowlist.h"

#include "base/inputcheck.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QVector>

#include <sys/stat.h>
#include <utility>

namespace {

enum class Arg
{
    Number,      // decimal digits in [min, max], or one of the words
    Word,        // one of the words
    Host,        // a host name, IPv4 or IPv6 address
    Port,        // 1 to 65535
    Protocol,    // a client protocol
    Algorithm,   // a cipher or digest name
    Algorithms,  // a colon-separated list of cipher names
    CertName,    // a certificate name or subject: printable text, blanks too
    TlsCiphers,  // a colon-separated list of TLS 1.2 suites with forward secrecy and SHA-2
    Tls13Suites, // a colon-separated list of OpenSSL's default TLS 1.3 cipher suites
    TlsGroups,   // a colon-separated list of OpenSSL's default key-exchange groups
    KeyUsage,    // a key-usage value in hexadecimal, not zero
    FolderFile,  // a plain name of a regular file in the folder
    DhcpOption   // "DNS" with an IPv4 address, or "DOMAIN" with a host name (two words)
};

struct ArgSpec
{
    Arg type;
    qint64 min = 0;
    qint64 max = 0;
    QByteArrayList words = {};
};

struct Rule
{
    QVector<ArgSpec> args;
    int required = 0;          // arguments that must be there; the rest are optional
    bool inConnection = false; // also allowed inside a <connection> block
};

ArgSpec number(qint64 min, qint64 max, QByteArrayList words = {})
{
    return {Arg::Number, min, max, std::move(words)};
}

ArgSpec oneOf(QByteArrayList words)
{
    return {Arg::Word, 0, 0, std::move(words)};
}

ArgSpec of(Arg type)
{
    return {type};
}

// What each option does as root is noted beside it.
const QHash<QByteArray, Rule> &rules()
{
    static const QHash<QByteArray, Rule> table{
        // Client mode: TLS client that takes the options the server pushes; OpenVPN itself
        // never lets a server push scripts, plug-ins or files.
        {"client", {}},
        {"pull", {}},
        {"tls-client", {}},
        // The tunnel device: only the kernel's next free tun or tap device, never one named.
        {"dev", {{oneOf({"tun", "tap"})}, 1}},
        {"dev-type", {{oneOf({"tun", "tap"})}, 1}},
        // Where to connect: a socket to a host and port.
        {"remote", {{of(Arg::Host), of(Arg::Port), of(Arg::Protocol)}, 1, true}},
        {"port", {{of(Arg::Port)}, 1, true}},
        {"proto", {{of(Arg::Protocol)}, 1, true}},
        {"nobind", {{}, 0, true}},
        {"float", {{}, 0, true}},
        {"resolv-retry", {{number(0, 1000000, {"infinite"})}, 1}},
        {"explicit-exit-notify", {{number(0, 100)}, 0, true}},
        // Keep the key and the device over a restart, in memory only.
        {"persist-key", {}},
        {"persist-tun", {}},
        {"auth-nocache", {}},
        // Checks of the server's certificate; each only adds to what OpenVPN checks without
        // it. The certificate asked for is a server's: a file that asked for a client's would
        // let another client of the same authority pose as the server.
        {"remote-cert-tls", {{oneOf({"server"})}, 1}},
        {"verify-x509-name", {{of(Arg::CertName), oneOf({"subject", "name", "name-prefix"})}, 1}},
        {"remote-cert-ku",
         {{of(Arg::KeyUsage), of(Arg::KeyUsage), of(Arg::KeyUsage), of(Arg::KeyUsage),
           of(Arg::KeyUsage), of(Arg::KeyUsage)},
          0}},
        // OpenVPN matches the long name or the number, not OpenSSL's short name.
        {"remote-cert-eku", {{oneOf({"TLS Web Server Authentication", "1.3.6.1.5.5.7.3.1"})}, 1}},
        {"ns-cert-type", {{oneOf({"server"})}, 1}},
        // The TLS session, only narrower than OpenVPN's and OpenSSL's defaults: TLS 1.2 at
        // least, the stricter certificate profiles, subsets of the default suites and groups.
        {"tls-version-min", {{oneOf({"1.2", "1.3"}), oneOf({"or-highest"})}, 1}},
        {"tls-cert-profile", {{oneOf({"preferred", "suiteb"})}, 1}},
        {"tls-cipher", {{of(Arg::TlsCiphers)}, 1}},
        {"tls-ciphersuites", {{of(Arg::Tls13Suites)}, 1}},
        {"tls-groups", {{of(Arg::TlsGroups)}, 1}},
        // Algorithms by name; OpenSSL looks the names up, it loads nothing for them.
        {"cipher", {{of(Arg::Algorithm)}, 1}},
        {"data-ciphers", {{of(Arg::Algorithms)}, 1}},
        {"auth", {{of(Arg::Algorithm)}, 1}},
        {"key-direction", {{oneOf({"0", "1"})}, 1}},
        {"comp-lzo", {{oneOf({"yes", "no", "adaptive"})}, 0}},
        {"compress", {{oneOf({"lzo", "lz4", "lz4-v2", "stub", "stub-v2"})}, 0}},
        // Numbers for the link, timers and the log; the log stays in OpenVPN's normal range
        // (up to 4): above it come per-packet and debug output, which flood the log view.
        {"verb", {{number(0, 4)}, 1}},
        {"mute", {{number(0, 1000000)}, 1}},
        {"tun-mtu", {{number(68, 65535)}, 1, true}},
        {"mssfix", {{number(0, 65535), oneOf({"mtu", "fixed"})}, 0, true}},
        {"fragment", {{number(68, 65535), oneOf({"mtu"})}, 1, true}},
        {"keepalive", {{number(0, 1000000), number(0, 1000000)}, 2}},
        {"ping", {{number(0, 1000000)}, 1}},
        {"ping-restart", {{number(0, 1000000)}, 1}},
        {"reneg-sec", {{number(0, 100000000), number(0, 100000000)}, 1}},
        {"sndbuf", {{number(0, 100000000)}, 1}},
        {"rcvbuf", {{number(0, 100000000)}, 1}},
        // Only handed to the scripts' environment on Linux; the session runs no script but
        // the client's own.
        {"dhcp-option", {{of(Arg::DhcpOption), of(Arg::DhcpOption)}, 2}},
        // Certificates and keys: a file of the server's own folder, read as root.
        {"ca", {{of(Arg::FolderFile)}, 1}},
        {"cert", {{of(Arg::FolderFile)}, 1}},
        {"key", {{of(Arg::FolderFile)}, 1}},
        {"tls-auth", {{of(Arg::FolderFile), oneOf({"0", "1"})}, 1}},
        {"tls-crypt", {{of(Arg::FolderFile)}, 1}},
    };
    return table;
}

bool matches(const char *pattern, const QByteArray &word)
{
    const QRegularExpression re{QLatin1String(pattern)};
    return re.match(QString::fromLatin1(word)).hasMatch();
}

// A colon-separated list of one to sixteen entries, each matching pattern.
bool isList(const char *pattern, const QByteArray &word)
{
    const QByteArrayList entries = word.split(':');
    if (entries.size() > 16)
        return false;
    for (const QByteArray &entry : entries) {
        if (!matches(pattern, entry))
            return false;
    }
    return true;
}

// Printable ASCII, blanks included, and UTF-8 letters of other scripts: what a certificate
// name may hold; OpenVPN only compares it.
bool isCertificateName(const QByteArray &word)
{
    if (word.isEmpty() || word.size() > 128)
        return false;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    const QString text = QString::fromUtf8(word);
    return text.toUtf8() == word && !InputCheck::hasControl(text);
}

bool isNumber(const QByteArray &word, qint64 min, qint64 max)
{
    if (word.isEmpty() || word.size() > 10)
        return false;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return false;
    }
    const qint64 value = word.toLongLong();
    return value >= min && value <= max;
}

// True for an option that would give the data channel OpenVPN's null cipher or digest ("none",
// also in a list or marked optional; OpenVPN knows it in lower case only): no encryption or no
// authentication.
bool namesNullAlgorithm(const QByteArray &name, const QByteArrayList &args)
{
    static const QSet<QByteArray> algorithmOptions{"cipher", "data-ciphers",
                                                   "data-ciphers-fallback", "auth"};
    if (!algorithmOptions.contains(name))
        return false;
    for (const QByteArray &arg : args) {
        for (const QByteArray &item : arg.split(':')) {
            if ((item.startsWith('?') ? item.mid(1) : item) == "none")
                return true;
        }
    }
    return false;
}

} // namespace

OpenVpnAllowList::OpenVpnAllowList(QString folder) : m_folder(std::move(folder)) {}

QSet<QByteArray> OpenVpnAllowList::dataTags()
{
    return {"ca", "cert", "key", "tls-auth", "tls-crypt"};
}

QSet<QByteArray> OpenVpnAllowList::optionTags()
{
    return {"connection"};
}

bool OpenVpnAllowList::isRoutingOption(const QByteArray &name)
{
    static const QSet<QByteArray> names{"redirect-gateway", "redirect-private", "route",
                                        "route-ipv6",       "route-nopull",     "pull-filter"};
    return names.contains(name);
}

bool OpenVpnAllowList::isFolderFile(const QByteArray &name) const
{
    if (!InputCheck::isPlainFileName(QString::fromLatin1(name)))
        return false;
    struct stat st;
    const QByteArray path = QFile::encodeName(m_folder) + '/' + name;
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool OpenVpnAllowList::admits(const QByteArrayList &words, const QByteArray &block,
                              QString *why) const
{
    const auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (words.isEmpty())
        return refuse(QStringLiteral("no option"));
    const QByteArray &name = words.first();
    if (namesNullAlgorithm(name, words.mid(1)))
        return refuse(QStringLiteral("the null cipher or digest \"none\" is never used"));
    const auto rule = rules().constFind(name);
    if (rule == rules().constEnd())
        return refuse(QStringLiteral("not on the allow-list"));
    if (!block.isEmpty() && !(optionTags().contains(block) && rule->inConnection))
        return refuse(QStringLiteral("not allowed inside <%1>").arg(QString::fromLatin1(block)));

    const QByteArrayList args = words.mid(1);
    if (args.size() < rule->required || args.size() > rule->args.size())
        return refuse(QStringLiteral("the wrong number of arguments"));
    for (int i = 0; i < args.size(); ++i) {
        const ArgSpec &spec = rule->args.at(i);
        const QByteArray &word = args.at(i);
        bool ok = false;
        switch (spec.type) {
        case Arg::Number:
            ok = spec.words.contains(word) || isNumber(word, spec.min, spec.max);
            break;
        case Arg::Word:
            ok = spec.words.contains(word);
            break;
        case Arg::Host:
            ok = InputCheck::isHostName(QString::fromLatin1(word), true);
            break;
        case Arg::Port:
            ok = isNumber(word, 1, 65535);
            break;
        case Arg::Protocol:
            ok = QByteArrayList{"udp",  "tcp",        "udp4",        "tcp4",       "udp6",
                                "tcp6", "tcp-client", "tcp4-client", "tcp6-client"}
                     .contains(word);
            break;
        case Arg::Algorithm:
            ok = matches("\\A[A-Za-z0-9-]{1,64}\\z", word);
            break;
        case Arg::Algorithms:
            ok = matches("\\A[A-Za-z0-9?-]{1,64}(:[A-Za-z0-9?-]{1,64}){0,15}\\z", word);
            break;
        case Arg::CertName:
            ok = isCertificateName(word);
            break;
        case Arg::TlsCiphers:
            // OpenSSL's names and OpenVPN's IANA-style names of the same suites.
            ok = isList("\\A(?:(?:ECDHE-ECDSA|ECDHE-RSA|DHE-RSA)-(?:AES128-GCM-SHA256|"
                        "AES256-GCM-SHA384|CHACHA20-POLY1305|AES128-SHA256|AES256-SHA384)|"
                        "TLS-(?:ECDHE-ECDSA|ECDHE-RSA|DHE-RSA)-WITH-(?:AES-128-GCM-SHA256|"
                        "AES-256-GCM-SHA384|CHACHA20-POLY1305-SHA256|AES-128-CBC-SHA256|"
                        "AES-256-CBC-SHA384))\\z",
                        word);
            break;
        case Arg::Tls13Suites:
            ok = isList("\\ATLS[_-](?:AES[_-]256[_-]GCM[_-]SHA384|AES[_-]128[_-]GCM[_-]SHA256|"
                        "CHACHA20[_-]POLY1305[_-]SHA256)\\z",
                        word);
            break;
        case Arg::TlsGroups:
            ok = isList("\\A(?:X25519|X448|secp256r1|prime256v1|secp384r1|secp521r1)\\z", word);
            break;
        case Arg::KeyUsage:
            ok = matches("\\A[0-9A-Fa-f]{1,4}\\z", word) && word.toUInt(nullptr, 16) != 0;
            break;
        case Arg::FolderFile:
            ok = isFolderFile(word);
            break;
        case Arg::DhcpOption:
            ok = i == 0 ? (word == "DNS" || word == "DOMAIN")
                        : (args.at(0) == "DNS" ? InputCheck::isIPv4Text(QString::fromLatin1(word))
                                               : InputCheck::isHostName(QString::fromLatin1(word)));
            break;
        }
        if (!ok)
            return refuse(QStringLiteral("argument %1 is not of the allowed form").arg(i + 1));
    }
    return true;
}
