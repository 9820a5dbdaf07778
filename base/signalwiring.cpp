/*
 * Turns a row of textual signatures into a live connection: both sides are looked up in their
 * meta-objects, their argument lists are checked for fit, and only then is QObject::connect called
 * with the two meta-methods. connectAll runs connect over a whole table and counts the rows that
 * failed. Each failing step logs one warning under lcWiring, naming both objects through describe,
 * and ends that row, so later rows are still tried.
 */
#include "base/signalwiring.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

Q_LOGGING_CATEGORY(lcWiring, "tarnwick.wiring")

namespace {
// Labels an object for the warnings with its class name, followed by its object name in
// parentheses when one is set, e.g. QQuickItem(tabs). A null pointer gives "(null)", so the
// missing-object warning can still print both sides.
QByteArray describe(const QObject *object)
{
    if (!object)
        return QByteArrayLiteral("(null)");
    QByteArray text = object->metaObject()->className();
    if (!object->objectName().isEmpty())
        text += '(' + object->objectName().toUtf8() + ')';
    return text;
}
} // namespace

bool SignalWiring::connect(const Row &row)
{
    // Normalised before lookup, so a row written as "send(const QString &)" is looked up as
    // "send(QString)", the form indexOfSignal and indexOfMethod match against; the warnings print
    // this normalised text.
    const QByteArray signal = QMetaObject::normalizedSignature(row.signal);
    const QByteArray method = QMetaObject::normalizedSignature(row.method);
    if (!row.sender || !row.receiver) {
        qCWarning(lcWiring, "cannot connect %s::%s to %s::%s: object missing",
                  describe(row.sender).constData(), signal.constData(),
                  describe(row.receiver).constData(), method.constData());
        return false;
    }
    const QMetaObject *senderMeta = row.sender->metaObject();
    const QMetaObject *receiverMeta = row.receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(signal.constData());
    if (signalIndex < 0) {
        qCWarning(lcWiring, "no such signal %s::%s", describe(row.sender).constData(),
                  signal.constData());
        return false;
    }
    // indexOfMethod finds slots, signals and invokable functions alike, which is what lets a
    // receiver be a signal or a QML function.
    const int methodIndex = receiverMeta->indexOfMethod(method.constData());
    if (methodIndex < 0) {
        qCWarning(lcWiring, "no such slot or function %s::%s", describe(row.receiver).constData(),
                  method.constData());
        return false;
    }
    const QMetaMethod signalMethod = senderMeta->method(signalIndex);
    const QMetaMethod receiverMethod = receiverMeta->method(methodIndex);
    // The receiver may take fewer arguments than the signal if the leading ones match, e.g. a
    // signal (QString,bool) fits a method (QString) but not (bool).
    if (!QMetaObject::checkConnectArgs(signalMethod, receiverMethod)) {
        qCWarning(lcWiring, "incompatible arguments: %s::%s to %s::%s",
                  describe(row.sender).constData(), signal.constData(),
                  describe(row.receiver).constData(), method.constData());
        return false;
    }
    // Uses the default automatic connection type; connect can still refuse after the checks above,
    // and that case gets its own warning.
    if (!QObject::connect(row.sender, signalMethod, row.receiver, receiverMethod)) {
        qCWarning(lcWiring, "connection refused: %s::%s to %s::%s",
                  describe(row.sender).constData(), signal.constData(),
                  describe(row.receiver).constData(), method.constData());
        return false;
    }
    return true;
}

// Every row is attempted even after a failure; an empty table returns 0, and so does a table whose
// rows all connect.
int SignalWiring::connectAll(const QVector<Row> &rows)
{
    int failed = 0;
    for (const Row &row : rows) {
        if (!connect(row))
            ++failed;
    }
    return failed;
}
