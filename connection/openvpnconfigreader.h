#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>
#include <QVector>

// One line of an OpenVPN configuration as OpenVPN 2.6 reads it.
struct OpenVpnConfigLine
{
    enum Kind
    {
        Empty,        // blanks only
        Comment,      // first non-blank character '#' or ';'
        Option,       // words: the option name (a leading "--" removed) and its arguments,
                      // their quotes and escapes resolved
        BlockOpen,    // "<tag>"
        BlockContent, // a line inside a data block such as <ca>, taken as it stands
        BlockClose    // "</tag>"
    };

    Kind kind = Empty;
    int number = 0;       // 1-based line number in the file
    QByteArray text;      // the line without its line end (and without a byte-order mark)
    QByteArrayList words; // Option only
    QByteArray block;     // the tag of the block the line opens, closes or lies in; else empty
};

// Reads an OpenVPN configuration the way OpenVPN 2.6 reads it, and refuses a file that
// OpenVPN could read differently from the way it is read here.
//
// OpenVPN reads its configuration in pieces of at most 256 bytes (255 inside inline blocks)
// and measures each piece with strlen; a word ends at a blank, a leading "--" is dropped from
// the option name, and a UTF-8 byte-order mark before the first line is skipped. A word that
// starts with '#' or ';' outside quotes ends the line. A word may be quoted: in double quotes a
// backslash escapes a backslash, a double quote or a blank; in single quotes everything stands as
// it is; outside quotes a backslash escapes the same characters as in double quotes. A closing
// quote ends the word. An inline block starts at a line "<tag>"; it ends at the first line
// that starts, after blanks, with "</tag>", whatever follows on that line; a <connection>
// block holds option lines, every other block data.
//
// Refused, with the line and the reason:
// - a NUL or any other control character than a tab (a carriage return only before the line
//   feed);
// - a line of 255 bytes or more, inside inline blocks too;
// - quoting that OpenVPN reads otherwise than a shell would, or refuses itself: a quote or a
//   backslash in the option name, a quote inside a word (OpenVPN keeps it), a closing quote
//   with more of the word after it (OpenVPN starts a new word there), a quote not closed, a
//   backslash-blank between words (OpenVPN takes it for a blank), a backslash before any other
//   character than a backslash, a double quote or a blank, and a backslash at the end of a
//   line;
// - a quote or a backslash in a data line of an inline block;
// - a '<' in an option line other than a line of one word "<tag>" or "</tag>", and a '<' in
//   a data line other than its block's own end line;
// - a block whose tag is not among the allowed tags, a block inside a block, an end line
//   without its block, and a block not closed at the end of the file.
class OpenVpnConfigReader
{
public:
    // dataTags: tags of data blocks; optionTags: tags of blocks that hold option lines.
    OpenVpnConfigReader(QSet<QByteArray> dataTags, QSet<QByteArray> optionTags);

    // True when content was read unambiguously; lines() then holds one entry per line.
    bool read(const QByteArray &content);

    const QVector<OpenVpnConfigLine> &lines() const { return m_lines; }
    // Why the file was refused, and on which line (1-based).
    QString error() const { return m_error; }
    int errorLine() const { return m_errorLine; }

    // Lines longer than this are refused (OpenVPN cuts them into pieces).
    static constexpr int maxLineLength = 254;

    // An option line that OpenVPN reads to exactly these words: a word that needs it in
    // double quotes, a backslash and a double quote in it escaped, the others as they stand.
    static QByteArray optionLine(const QByteArrayList &words);

private:
    bool fail(int line, const QString &why);
    bool readOptionLine(OpenVpnConfigLine *line);

    QSet<QByteArray> m_dataTags;
    QSet<QByteArray> m_optionTags;
    QVector<OpenVpnConfigLine> m_lines;
    QString m_error;
    int m_errorLine = 0;
};
