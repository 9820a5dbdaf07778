/*
 * Splits an OpenVPN configuration into classified lines and refuses any file whose reading could
 * differ from OpenVPN's. read walks the file line by line, checking length and control characters
 * and tracking at most one open inline block. It keeps data-block lines as they stand and passes
 * every other line to readOptionLine, which resolves quoting into words. The constructor's two tag
 * sets decide whether a block holds data or options. Every refusal goes through fail, and
 * optionLine works the other way, writing words back as a line that readOptionLine reads to the
 * same words.
 */
#include "connection/openvpnconfigreader.h"

#include <utility>

namespace {

// Only space and tab separate words here; read refuses the other control characters before any
// line is split.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A control character other than the tab: OpenVPN's strlen stops at a NUL, and it takes a
// carriage return, vertical tab or form feed for a blank where this reader would not.
bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Drops spaces and tabs at both ends, so "  </ca>\t" becomes "</ca>"; read uses it to match a
// block's end line exactly.
QByteArray trimmedBlanks(const QByteArray &text)
{
    int from = 0;
    int to = text.size();
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// The tag of a word "<tag>" (close: "</tag>"), or empty when the word has another form.
QByteArray tagOf(const QByteArray &word, bool close)
{
    const QByteArray open = close ? QByteArrayLiteral("</") : QByteArrayLiteral("<");
    // With close false, "<ca>" yields "ca"; a tag holding '<', '>' or '/' yields empty, so "</ca>"
    // read as an opening word gives "/ca" and is rejected, as is "<>".
    if (!word.startsWith(open) || !word.endsWith('>'))
        return QByteArray();
    const QByteArray tag = word.mid(open.size(), word.size() - open.size() - 1);
    if (tag.contains('<') || tag.contains('>') || tag.contains('/'))
        return QByteArray();
    return tag;
}

} // namespace

OpenVpnConfigReader::OpenVpnConfigReader(QSet<QByteArray> dataTags, QSet<QByteArray> optionTags)
    : m_dataTags(std::move(dataTags)), m_optionTags(std::move(optionTags))
{
}

bool OpenVpnConfigReader::fail(int line, const QString &why)
{
    // Keeps the reason and line and empties the lines read so far, so lines() never shows part of
    // a refused file; returning false lets callers write return fail(...).
    m_error = why;
    m_errorLine = line;
    m_lines.clear();
    return false;
}

// Splits an option line into words as OpenVPN does, refusing the quoting that OpenVPN reads
// otherwise than a shell would or refuses itself.
bool OpenVpnConfigReader::readOptionLine(OpenVpnConfigLine *line)
{
    const QByteArray &text = line->text;
    const auto refuse = [this, line](const char *why) {
        return fail(line->number, QString::fromLatin1(why));
    };
    QByteArrayList words;
    int i = 0;
    const int n = text.size();
    // After a backslash: adds the character it escapes (a backslash, a double quote, a blank)
    // to word; otherwise the refusal.
    const auto unescape = [&text, &i, n](QByteArray *word) -> const char * {
        // i points just past the backslash; on success it moves past the escaped character and the
        // lambda returns null.
        if (i >= n)
            return "a backslash at the end of the line";
        const char c = text.at(i);
        if (c != '\\' && c != '"' && !isBlank(c))
            return "a backslash before a character other than a backslash, a double quote or a "
                   "blank";
        *word += c;
        ++i;
        return nullptr;
    };
    while (i < n) {
        while (i < n && isBlank(text.at(i)))
            ++i;
        if (i >= n)
            break;
        const char first = text.at(i);
        // A word starting with '#' or ';' ends the line: as the first word it makes the whole line
        // a Comment, and later it drops the rest, so "port 1194 # x" gives two words.
        if (first == '#' || first == ';') {
            if (words.isEmpty()) {
                line->kind = OpenVpnConfigLine::Comment;
                return true;
            }
            break;
        }
        if (first == '\\' && i + 1 < n && isBlank(text.at(i + 1)))
            return refuse("a backslash and a blank between words");
        if (words.isEmpty()) {
            // No configuration quotes an option name; the hostile ones do.
            for (int end = i; end < n && !isBlank(text.at(end)); ++end) {
                const char c = text.at(end);
                if (c == '"' || c == '\'' || c == '\\')
                    return refuse("a quote or backslash in the option name");
            }
        }
        QByteArray word;
        // Inside single quotes a backslash stands as it is; inside double quotes it goes through
        // unescape. An empty pair "" still adds an empty word.
        if (first == '"' || first == '\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = text.at(i++);
                if (c == first) {
                    closed = true;
                    break;
                }
                if (c == '\\' && first == '"') {
                    if (const char *why = unescape(&word))
                        return refuse(why);
                    continue;
                }
                word += c;
            }
            if (!closed)
                return refuse("a quote that is not closed");
            // The character after a closing quote must be a blank or the line end, so "a"b is
            // refused.
            if (i < n && !isBlank(text.at(i)))
                return refuse("more of a word after its closing quote");
        } else {
            while (i < n && !isBlank(text.at(i))) {
                const char c = text.at(i++);
                if (c == '"' || c == '\'')
                    return refuse("a quote inside a word");
                if (c == '\\') {
                    if (const char *why = unescape(&word))
                        return refuse(why);
                    continue;
                }
                word += c;
            }
        }
        words.append(word);
    }
    if (words.isEmpty()) {
        line->kind = OpenVpnConfigLine::Empty;
        return true;
    }
    // Strips "--" only from a longer name, so "--remote" becomes "remote" while a bare "--" stays
    // as it is.
    if (words.first().size() > 2 && words.first().startsWith("--"))
        words.first().remove(0, 2);
    line->kind = OpenVpnConfigLine::Option;
    line->words = words;
    return true;
}

QByteArray OpenVpnConfigReader::optionLine(const QByteArrayList &words)
{
    QByteArray line;
    for (const QByteArray &word : words) {
        if (!line.isEmpty())
            line += ' ';
        // A word is written bare only when it is not empty, does not start a comment and holds no
        // blank, quote or backslash; otherwise it goes in double quotes, where a single quote
        // needs no escape. Example: {"verify-x509-name", "My Server", "name"} gives
        // verify-x509-name "My Server" name.
        bool plain = !word.isEmpty() && !word.startsWith('#') && !word.startsWith(';');
        for (const char c : word)
            plain = plain && !isBlank(c) && c != '"' && c != '\'' && c != '\\';
        if (plain) {
            line += word;
            continue;
        }
        line += '"';
        for (const char c : word) {
            if (c == '\\' || c == '"')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

bool OpenVpnConfigReader::read(const QByteArray &content)
{
    // Resets the previous result, so one reader can read several files in turn.
    m_lines.clear();
    m_error.clear();
    m_errorLine = 0;

    // Splits on line feeds only; an empty content gives one empty piece, removed below, so it
    // yields no lines and succeeds.
    QByteArrayList raw = content.split('\n');
    if (!raw.isEmpty() && raw.last().isEmpty())
        raw.removeLast(); // the line end of the last line, or an empty file

    QByteArray block; // the open block's tag
    bool optionBlock = false;
    int blockStart = 0;
    for (int index = 0; index < raw.size(); ++index) {
        OpenVpnConfigLine line;
        line.number = index + 1;
        QByteArray text = raw.at(index);
        // The length is measured before the byte-order mark and a trailing carriage return are
        // removed, so 254 bytes followed by "\r" are already refused.
        if (text.size() > maxLineLength)
            return fail(line.number, QStringLiteral("a line of 255 bytes or more"));
        if (index == 0 && text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        // Only a carriage return right before the line feed is dropped; one anywhere else is
        // refused below as a control character.
        if (text.endsWith('\r'))
            text.chop(1);
        for (const char c : qAsConst(text)) {
            if (isControl(static_cast<unsigned char>(c)))
                return fail(line.number, QStringLiteral("a control character"));
        }
        line.text = text;
        // Set before the line is classified, so content and end lines carry the tag of the block
        // they belong to.
        line.block = block;

        // After trimming blanks the end line must be exactly "</tag>"; with more after it, a data
        // line fails the '<' check below, and a <connection> line fails as a '<' that is no block
        // line.
        if (!block.isEmpty() && trimmedBlanks(text) == "</" + block + '>') {
            line.kind = OpenVpnConfigLine::BlockClose;
            block.clear();
            m_lines.append(line);
            continue;
        }
        // Data lines are never split into words: any '<', quote or backslash in them is refused,
        // and the rest is kept as BlockContent.
        if (!block.isEmpty() && !optionBlock) {
            if (text.contains('<'))
                return fail(
                    line.number,
                    QStringLiteral("a '<' inside the block <%1>").arg(QString::fromLatin1(block)));
            if (text.contains('"') || text.contains('\'') || text.contains('\\'))
                return fail(line.number, QStringLiteral("a quote or backslash"));
            line.kind = OpenVpnConfigLine::BlockContent;
            m_lines.append(line);
            continue;
        }

        if (!readOptionLine(&line))
            return false;
        if (line.kind == OpenVpnConfigLine::Option) {
            bool marker = false;
            // Checks the words after quotes are resolved, so a quoted '<' counts like a bare one;
            // only a one-word line can open a block, and a stray "</ca>" yields the tag "/ca" and
            // is refused.
            for (const QByteArray &word : qAsConst(line.words))
                marker = marker || word.contains('<');
            if (marker) {
                const QByteArray word = line.words.size() == 1 ? line.words.first() : QByteArray();
                const QByteArray open = tagOf(word, false);
                if (open.isEmpty())
                    return fail(line.number, QStringLiteral("a '<' that is no block line"));
                if (!block.isEmpty())
                    return fail(line.number, QStringLiteral("a block inside the block <%1>")
                                                 .arg(QString::fromLatin1(block)));
                if (!m_dataTags.contains(open) && !m_optionTags.contains(open))
                    return fail(line.number, QStringLiteral("the block <%1> is not allowed")
                                                 .arg(QString::fromLatin1(open)));
                line.kind = OpenVpnConfigLine::BlockOpen;
                line.words.clear();
                line.block = open;
                block = open;
                // Fixed when the block opens; optionBlock is consulted only while a block is open.
                optionBlock = m_optionTags.contains(open);
                blockStart = line.number;
            }
        }
        m_lines.append(line);
    }
    // Reports an unclosed block at its opening line, recorded in blockStart.
    if (!block.isEmpty())
        return fail(blockStart,
                    QStringLiteral("the block <%1> is not closed").arg(QString::fromLatin1(block)));
    return true;
}
