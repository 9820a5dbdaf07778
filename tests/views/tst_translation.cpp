/*
 * Checks the Russian translation file against the QML views. readTs turns a .ts file into a flat
 * list of messages, and qmlFiles gathers the view sources. noUnfinishedMessage copies the
 * checked-in .ts into a temporary directory and runs lupdate over the views into that copy. It
 * then rejects any unfinished entry and any entry the views no longer use, and it requires the
 * entry count to stay the same. pluralFormsOfTheHeader reads the checked-in file directly and
 * fixes the exact set of Header entries. Both slots need TARNWICK_SOURCE_DIR, and the first also
 * needs TARNWICK_LUPDATE to name an existing program.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// The Russian translation is complete: lupdate, run over the views into a copy of the .ts,
// finds no text without a finished translation and no entry that the views no longer use.
class TestTranslation : public QObject
{
    Q_OBJECT

private:
    // One .ts entry with its context. type holds the translation element's type attribute, which
    // is empty when the attribute is absent, as it is for a finished translation.
    struct Message
    {
        QString context, source, comment, type;
    };

    // Streams the XML and appends a Message only when a translation element starts, so an entry
    // counts once its translation is reached. The context comes from the last name element read
    // before it. A file that cannot be opened gives an empty list, which the size checks below
    // then reject.
    static QList<Message> readTs(const QString &path)
    {
        QList<Message> messages;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return messages;
        QXmlStreamReader xml(&file);
        QString context;
        Message current;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            // Each message start resets source and comment. Without that reset, a message lacking
            // a comment element would inherit the comment of the one before it.
            if (xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("message"))
                current = Message{context, {}, {}, {}};
            else if (xml.name() == QLatin1String("source"))
                current.source = xml.readElementText();
            else if (xml.name() == QLatin1String("comment"))
                current.comment = xml.readElementText();
            else if (xml.name() == QLatin1String("translation")) {
                // value() gives an empty view when there is no type attribute, so finished entries
                // end with an empty type.
                current.type = xml.attributes().value(QLatin1String("type")).toString();
                messages.append(current);
            }
        }
        return messages;
    }

    // Collects the .qml files of the four view folders without descending into subfolders, since
    // no Subdirectories flag is passed. The sort gives lupdate the same file order on every run.
    static QStringList qmlFiles(const QString &root)
    {
        QStringList files;
        for (const char *folder : {"mainQml", "ConnectionWindow", "UserWindow", "SettingsWindow"}) {
            QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder),
                            {QStringLiteral("*.qml")}, QDir::Files);
            while (it.hasNext())
                files << it.next();
        }
        files.sort();
        return files;
    }

private slots:
    void noUnfinishedMessage()
    {
        const QString source = qEnvironmentVariable("TARNWICK_SOURCE_DIR");
        const QString lupdate = qEnvironmentVariable("TARNWICK_LUPDATE");
        QVERIFY(!source.isEmpty());
        QVERIFY2(QFile::exists(lupdate), qPrintable(lupdate));
        // The copy keeps lupdate's rewrite away from the checked-in file. The owner read and write
        // permission lets lupdate write the copy even if the source file was read-only.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ts = dir.filePath(QStringLiteral("TarnwickVPN_ru.ts"));
        QVERIFY(QFile::copy(source + QStringLiteral("/translations/TarnwickVPN_ru.ts"), ts));
        QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);

        const QList<Message> before = readTs(ts);
        // A floor of 60 entries catches an empty or unreadable copy before lupdate runs.
        QVERIFY(before.size() >= 60);

        QProcess process;
        // Merged channels let readAll return lupdate's error output along with its normal output
        // for the failure message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // -locations none keeps file references out of the .ts. The view files come before -ts,
        // which names the file lupdate updates.
        process.start(lupdate, QStringList{QStringLiteral("-silent"), QStringLiteral("-locations"),
                                           QStringLiteral("none")} +
                                   qmlFiles(source) + QStringList{QStringLiteral("-ts"), ts});
        QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());

        QStringList problems;
        const QList<Message> after = readTs(ts);
        for (const Message &m : after) {
            const QString where =
                m.context + QStringLiteral(": \"") + m.source + QStringLiteral("\"") +
                (m.comment.isEmpty() ? QString()
                                     : QStringLiteral(" (") + m.comment + QLatin1Char(')'));
            // The empty text is kept without a translation.
            if (m.type == QLatin1String("unfinished") && !m.source.isEmpty())
                problems << QStringLiteral("unfinished ") + where;
            else if (m.type == QLatin1String("vanished") || m.type == QLatin1String("obsolete"))
                problems << QStringLiteral("not used by the views ") + where;
        }
        // All problems are collected first, so one failure lists every unfinished or unused entry
        // at once.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        // The count catches what the loop lets through, such as a new unfinished entry whose
        // source is empty.
        QCOMPARE(after.size(), before.size());
    }

    // Each Header entry is keyed as source|comment, so entries with the same source but different
    // comments stay apart. For example, " days " with comment "2" becomes " days |2". The file is
    // read as checked in, not through lupdate.
    void pluralFormsOfTheHeader()
    {
        const QList<Message> messages = readTs(qEnvironmentVariable("TARNWICK_SOURCE_DIR") +
                                               QStringLiteral("/translations/TarnwickVPN_ru.ts"));
        QStringList header;
        for (const Message &m : messages)
            if (m.context == QLatin1String("Header"))
                header << m.source + QLatin1Char('|') + m.comment;
        header.sort();
        // The singular hour form is the entry without a comment: no " hours " with "1".
        QStringList expected{" days |",  " days |1",  " days |2",  " days |3", " hours|",
                             " hours |", " hours |2", " hours |3", "Left |",   "Logout|"};
        // Both lists are sorted, so the comparison ignores the order of entries in the file.
        expected.sort();
        QCOMPARE(header, expected);
    }
};

QTEST_GUILESS_MAIN(TestTranslation)
#include "tst_translation.moc"
