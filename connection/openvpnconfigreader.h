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
        Option,       // words: the option name (a leading "--" removed) and its arguments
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
// and measures each piece with strlen; a word ends at a blank, a quote starts a quoted part,
// a backslash escapes the next character, a word that starts with '#' or ';' ends the line, a
// leading "--" is dropped from the option name, and a UTF-8 byte-order mark before the first
// line is skipped. An inline block starts at a line "<tag>"; it ends at the first line that
// starts, after blanks, with "</tag>", whatever follows on that line; a <connection> block
// holds option lines, every other block data.
//
// Refused, with the line and the reason:
// - a NUL or any other control character than a tab (a carriage return only before the line
//   feed);
// - a line of 255 bytes or more, inside inline blocks too;
// - a quote or a backslash anywhere but in a comment;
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

private:
    bool fail(int line, const QString &why);
    bool readOptionLine(OpenVpnConfigLine *line);

    QSet<QByteArray> m_dataTags;
    QSet<QByteArray> m_optionTags;
    QVector<OpenVpnConfigLine> m_lines;
    QString m_error;
    int m_errorLine = 0;
};
