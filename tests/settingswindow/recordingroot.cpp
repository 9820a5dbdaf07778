/*
 * Formats the calls RecordingRoot records: each argument is turned into text, and the call is
 * appended to calls as name(a|b).
 */
#include "recordingroot.h"

// Both list types are joined with commas, so the list x, y reads "x,y"; any other value uses
// QVariant::toString.
QString RecordingRoot::text(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QList<QString>>())
        return QStringList(value.value<QList<QString>>()).join(QLatin1Char(','));
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void RecordingRoot::record(const char *name, const QVariantList &args)
{
    QStringList parts;
    for (const QVariant &arg : args)
        parts << text(arg);
    calls << QString::fromLatin1(name) + QLatin1Char('(') + parts.join(QLatin1Char('|')) +
                 QLatin1Char(')');
}
