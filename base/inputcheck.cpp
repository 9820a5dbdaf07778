/*
 * Validates strings before they are used as a host, address, route, port, key, file name,
 * interface name or word of a PPP setting. Address checks go through QHostAddress, but first
 * narrow the allowed characters or demand that the text equal the address's canonical form, so
 * that forms the parser is lenient with do not pass. Name checks keep labels of one to 63
 * characters and whole names of at most 253, and the control check works by Unicode category.
 */
#include "base/inputcheck.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QVector>

namespace InputCheck {

namespace {

bool isIPv6Literal(const QString &text)
{
    // QHostAddress trims and simplifies what it reads: only the characters of an address go
    // in, so that nothing around it passes unseen.
    static const QRegularExpression chars(QStringLiteral("\\A[0-9A-Fa-f:.]+\\z"));
    QHostAddress address;
    return chars.match(text).hasMatch() && address.setAddress(text) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

bool isHostName(const QString &text, bool allowIPv6)
{
    // A colon can only belong to an IPv6 literal, so such text never reaches the name pattern.
    if (text.contains(QLatin1Char(':')))
        return allowIPv6 && isIPv6Literal(text);
    static const QRegularExpression name(
        QStringLiteral("\\A[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\z"));
    static const QRegularExpression numericLabels(QStringLiteral("\\A[0-9.]+\\z"));
    if (text.isEmpty() || text.size() > 253)
        return false;
    if (numericLabels.match(text).hasMatch())
        return isIPv4Text(text);
    return name.match(text).hasMatch();
}

bool isIPv4Text(const QString &text)
{
    QHostAddress address;
    // The round trip through toString keeps only the canonical dotted form.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol &&
           address.toString() == text;
}

bool isDnsSetting(const QString &text)
{
    if (!isIPv4Text(text))
        return false;
    const quint32 address = QHostAddress(text).toIPv4Address();
    const quint32 first = address >> 24;
    return first != 0 && first < 224;
}

QString normalisedIPv4(const QString &text)
{
    // Admits one to four plain decimal parts without leading zeros, so no octal or hexadecimal
    // spelling reaches the parser; on failure the result is an empty string.
    static const QRegularExpression decimal(
        QStringLiteral("\\A(0|[1-9][0-9]{0,9})(\\.(0|[1-9][0-9]{0,9})){0,3}\\z"));
    QHostAddress address;
    if (!decimal.match(text).hasMatch() || !address.setAddress(text) ||
        address.protocol() != QAbstractSocket::IPv4Protocol)
        return QString();
    return address.toString();
}

RoutingEntry routingEntry(const QString &entry)
{
    const int slash = entry.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? entry : entry.left(slash);
    int prefix = -1;
    if (slash >= 0) {
        static const QRegularExpression number(QStringLiteral("\\A(0|[1-9][0-9]{0,2})\\z"));
        const QString bits = entry.mid(slash + 1);
        if (!number.match(bits).hasMatch())
            return RoutingEntry::Unusable;
        prefix = bits.toInt();
    }
    if (isIPv4Text(address)) {
        if (slash < 0)
            return RoutingEntry::IPv4Host;
        return prefix <= 32 ? RoutingEntry::IPv4Subnet : RoutingEntry::Unusable;
    }
    if (isIPv6Literal(address)) {
        if (slash < 0)
            return RoutingEntry::IPv6Host;
        return prefix <= 128 ? RoutingEntry::IPv6Subnet : RoutingEntry::Unusable;
    }
    // Unlike isHostName, names may hold underscores; a name with a prefix, or made only of digits
    // and dots, is Unusable.
    static const QRegularExpression name(
        QStringLiteral("\\A[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?"
                       "(\\.[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)*\\z"));
    static const QRegularExpression numeric(QStringLiteral("\\A[0-9.]+\\z"));
    if (slash >= 0 || entry.size() > 253 || numeric.match(entry).hasMatch() ||
        !name.match(entry).hasMatch())
        return RoutingEntry::Unusable;
    return RoutingEntry::Name;
}

bool isPort(int port)
{
    return port >= 1 && port <= 65535;
}

bool isPortText(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,5}\\z"));
    return digits.match(text).hasMatch() && isPort(text.toInt());
}

bool hasControl(const QString &text)
{
    // By code point, so that a pair of surrogates (an emoji) counts as the one character it is.
    const QVector<uint> codePoints = text.toUcs4();
    for (const uint c : codePoints) {
        // Control characters, format characters such as a zero-width joiner, and the line and
        // paragraph separators all count.
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            break;
        }
    }
    return false;
}

bool hasControlOrQuote(const QString &text)
{
    return hasControl(text) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\''));
}

bool isObfuscationKey(const QString &text)
{
    static const QRegularExpression key(QStringLiteral("\\A[A-Za-z0-9]{128}\\z"));
    return key.match(text).hasMatch();
}

bool isAccessCode(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    return digits.match(text).hasMatch();
}

bool isPlainFileName(const QString &name)
{
    // The leading-dot rule rejects ".", ".." and hidden names.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.startsWith(QLatin1Char('.')) && !hasControl(name);
}

bool isWebUrl(const QString &text, const QString &scheme)
{
    const QUrl url(text, QUrl::StrictMode);
    // A URL with user info, such as user@host, is refused even when its host is valid.
    return url.isValid() && url.scheme() == scheme && url.userInfo().isEmpty() &&
           isHostName(url.host());
}

bool isPppWord(const QString &text)
{
    if (text.isEmpty() || hasControlOrQuote(text))
        return false;
    for (const QChar c : text) {
        // Whitespace, backslashes and '#' are refused on top of quotes and control characters.
        if (c.isSpace() || c == QLatin1Char('\\') || c == QLatin1Char('#'))
            return false;
    }
    return true;
}

bool isInterfaceName(const QString &text)
{
    // One to fifteen characters, the first of which is not a hyphen.
    static const QRegularExpression name(
        QStringLiteral("\\A[A-Za-z0-9._:][A-Za-z0-9._:-]{0,14}\\z"));
    return name.match(text).hasMatch();
}

} // namespace InputCheck
