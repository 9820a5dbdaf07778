#include "app/tcpconnection.h"

#include "app/windowmanager.h"
#include "base/privatefile.h"
#include "base/rundirectory.h"
#include "base/runfiles.h"

#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcChannel, "tarnwick.channel")

namespace {
const char kBufferProperty[] = "tarnwickMessage";
const char kDeliveredProperty[] = "tarnwickDelivered";
// The TCP states of /proc/net/tcp that the look-up skips or wants.
const char kTimeWait[] = "06";
const char kListen[] = "0A";

// An address of /proc/net/tcp or tcp6 (hexadecimal, in the kernel's byte order) on loop-back:
// 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6.
bool isLoopbackHex(const QByteArray &hex)
{
    if (hex.size() == 8)
        return hex.endsWith("7F");
    if (hex.size() == 32)
        return hex == "00000000000000000000000001000000" ||
               (hex.startsWith("0000000000000000FFFF0000") && hex.endsWith("7F"));
    return false;
}

// "ADDRESS:PORT" of /proc/net/tcp: true for a loop-back address, with its port.
bool loopbackEnd(const QByteArray &field, quint16 *port)
{
    const int colon = field.indexOf(':');
    bool ok = false;
    *port = field.mid(colon + 1).toUShort(&ok, 16);
    return colon > 0 && ok && isLoopbackHex(field.left(colon));
}

// The port the running instance of this user listens on: the one its port file names, else
// the usual one.
quint16 runningInstancePort()
{
    QByteArray text;
    if (PrivateFile::readRegular(RunDirectory::filePath(RunFiles::channelPort()), &text)) {
        bool ok = false;
        const uint port = text.trimmed().toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            return quint16(port);
    }
    return TcpConnection::defaultPort;
}

} // namespace

TcpConnection::TcpConnection(WindowManager *windowManager) : QObject(nullptr)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    if (windowManager)
        connect(this, &TcpConnection::messageRecived, windowManager,
                &WindowManager::interProcessAction);
}

qint64 TcpConnection::loopbackSocketOwner(quint16 localPort, quint16 remotePort)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 8)
                continue;
            quint16 local = 0;
            quint16 remote = 0;
            const QByteArray &state = fields.at(3);
            // A socket in TIME_WAIT belongs to nobody any more (the kernel shows uid 0).
            if (state == kTimeWait || !loopbackEnd(fields.at(1), &local) || local != localPort)
                continue;
            const bool listening = state == kListen;
            if (remotePort == 0
                    ? !listening
                    : listening || !loopbackEnd(fields.at(2), &remote) || remote != remotePort)
                continue;
            bool ok = false;
            const qint64 uid = fields.at(7).toLongLong(&ok);
            if (ok)
                return uid;
        }
    }
    return -1;
}

quint16 TcpConnection::listeningPort() const
{
    return server && server->isListening() ? server->serverPort() : 0;
}

void TcpConnection::listen()
{
    server = new QTcpServer(this);
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!server->listen(loopback, port)) {
        // Most likely another user's instance: this one takes a port of its own.
        qCDebug(lcChannel, "cannot listen on 127.0.0.1:%u: %s", unsigned(port),
                qPrintable(server->errorString()));
        if (!server->listen(loopback, 0))
            qCDebug(lcChannel, "cannot listen on 127.0.0.1: %s", qPrintable(server->errorString()));
    }
    if (server->isListening())
        port = server->serverPort();
    // A second start of this user finds the port here (an earlier run's file goes either way).
    if (!RunDirectory::replaceFile(RunFiles::channelPort(),
                                   port == defaultPort || !server->isListening()
                                       ? QByteArray()
                                       : QByteArray::number(port) + '\n',
                                   0600))
        qCWarning(lcChannel, "the channel's port cannot be named in the run directory");
    if (server->isListening())
        qCDebug(lcChannel, "listening on 127.0.0.1:%u", unsigned(port));
    connect(server, &QTcpServer::newConnection, this, &TcpConnection::proccessConnection);
}

void TcpConnection::proccessConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // The server listens on 127.0.0.1 only; anything else that reaches it is refused, and
        // so is a peer of another user.
        if (!socket->peerAddress().isLoopback()) {
            qCWarning(lcChannel, "refused a connection from a non-loopback peer");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const qint64 owner = loopbackSocketOwner(socket->peerPort(), socket->localPort());
        if (owner != qint64(::geteuid())) {
            qCWarning(lcChannel, "refused a connection of another user (uid %lld)",
                      static_cast<long long>(owner));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, &TcpConnection::readMessage);
        connect(socket, &QAbstractSocket::errorOccurred, this, &TcpConnection::errorHappen);
        // The message is complete once the sender closes: hand it on, then delete the socket.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            deliver(socket);
            socket->deleteLater();
        });
        QTimer::singleShot(receiveTimeoutMs, socket, [socket] {
            qCDebug(lcChannel, "dropped a connection that did not close in time");
            socket->setProperty(kDeliveredProperty, true);
            socket->abort();
        });
        if (socket->bytesAvailable() > 0)
            readMessage();
        if (socket->state() != QAbstractSocket::ConnectedState) {
            deliver(socket);
            socket->deleteLater();
        }
    }
}

void TcpConnection::readMessage()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    QByteArray buffer = socket->property(kBufferProperty).toByteArray();
    const QByteArray chunk = socket->readAll();
    if (buffer.size() < maxMessageBytes)
        buffer.append(chunk.left(maxMessageBytes - buffer.size()));
    socket->setProperty(kBufferProperty, buffer);
}

void TcpConnection::deliver(QTcpSocket *socket)
{
    if (socket->property(kDeliveredProperty).toBool())
        return;
    socket->setProperty(kDeliveredProperty, true);
    QByteArray bytes = socket->property(kBufferProperty).toByteArray();
    const QByteArray rest = socket->readAll();
    if (bytes.size() < maxMessageBytes)
        bytes.append(rest.left(maxMessageBytes - bytes.size()));
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.isEmpty())
        return;
    emit messageRecived(QString::fromUtf8(bytes));
}

void TcpConnection::send(const QString &text)
{
    message = text;
    m_delivered = false;
    m_finished = false;
    port = runningInstancePort();
    const qint64 owner = loopbackSocketOwner(port, 0);
    if (owner >= 0 && owner != qint64(::geteuid())) {
        qCDebug(lcChannel, "127.0.0.1:%u belongs to another user: nothing sent", unsigned(port));
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    clientSocket = new QTcpSocket();
    connect(clientSocket, &QTcpSocket::connected, this, &TcpConnection::sendMessage);
    connect(clientSocket, &QAbstractSocket::errorOccurred, this, &TcpConnection::errorHappen);
    clientSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
}

void TcpConnection::sendMessage()
{
    // The listener checks this socket's owner while it is open: it stays open, its sending
    // side shut, until the running instance has taken the message and closed.
    clientSocket->disconnect(this);
    clientSocket->write(message.toUtf8());
    clientSocket->flush();
    while (clientSocket->bytesToWrite() > 0 && clientSocket->waitForBytesWritten(30000)) {
    }
    bool delivered = clientSocket->bytesToWrite() == 0 &&
                     ::shutdown(int(clientSocket->socketDescriptor()), SHUT_WR) == 0;
    if (delivered && clientSocket->state() != QAbstractSocket::UnconnectedState)
        delivered = clientSocket->waitForDisconnected(deliveryWaitMs);
    clientSocket->abort();
    finish(delivered);
}

void TcpConnection::errorHappen(QAbstractSocket::SocketError socketError)
{
    if (socketError > QAbstractSocket::HostNotFoundError)
        qCDebug(lcChannel) << "TcpConnection Error" << socketError;
    if (sender() == clientSocket)
        finish(false);
    else
        emit finishWork();
}

void TcpConnection::finish(bool delivered)
{
    if (m_finished)
        return;
    m_finished = true;
    m_delivered = delivered;
    emit finishWork();
}
