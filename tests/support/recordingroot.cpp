/*
 * Records each call that reaches a root slot. record() appends to names, args and calls together,
 * so one index describes one call, and last() scans names from the end.
 */
#include "tests/support/recordingroot.h"

QVariantList RecordingRoot::last(const QString &name) const
{
    for (int i = names.size() - 1; i >= 0; --i) {
        if (names[i] == name)
            return args[i];
    }
    return {};
}

QString RecordingRoot::text(const QVariant &value)
{
    // String lists are joined with commas, so {"a","b"} becomes "a,b" inside a line such as
    // "name(a,b|other)".
    if (value.userType() == qMetaTypeId<QList<QString>>())
        return QStringList(value.value<QList<QString>>()).join(QLatin1Char(','));
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void RecordingRoot::record(const char *name, const QVariantList &values)
{
    QStringList parts;
    for (const QVariant &arg : values)
        parts << text(arg);
    const QString n = QString::fromLatin1(name);
    calls << n + QLatin1Char('(') + parts.join(QLatin1Char('|')) + QLatin1Char(')');
    names << n;
    args << values;
    emit called(n);
}
