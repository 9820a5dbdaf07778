#include "app/tcpconnection.h"

#include "app/windowmanager.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcChannel, "tarnwick.channel")

namespace {
const char kBufferProperty[] = "tarnwickMessage";
const char kDeliveredProperty[] = "tarnwickDelivered";
} // namespace

TcpConnection::TcpConnection(WindowManager *windowManager) : QObject(nullptr)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    if (windowManager)
        connect(this, &TcpConnection::messageRecived, windowManager,
                &WindowManager::interProcessAction);
}

void TcpConnection::listen()
{
    server = new QTcpServer(this);
    if (server->listen(QHostAddress(QHostAddress::LocalHost), port))
        qCDebug(lcChannel, "listening on 127.0.0.1:%u", unsigned(port));
    else
        qCDebug(lcChannel, "cannot listen on 127.0.0.1:%u: %s", unsigned(port),
                qPrintable(server->errorString()));
    connect(server, &QTcpServer::newConnection, this, &TcpConnection::proccessConnection);
}

void TcpConnection::proccessConnection()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // The server listens on 127.0.0.1 only; anything else that reaches it is refused.
        if (!socket->peerAddress().isLoopback()) {
            qCWarning(lcChannel, "refused a connection from a non-loopback peer");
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
    clientSocket = new QTcpSocket();
    message = text;
    connect(clientSocket, &QTcpSocket::connected, this, &TcpConnection::sendMessage);
    connect(clientSocket, &QAbstractSocket::errorOccurred, this, &TcpConnection::errorHappen);
    clientSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
}

void TcpConnection::sendMessage()
{
    clientSocket->write(message.toUtf8());
    clientSocket->flush();
    while (clientSocket->bytesToWrite() > 0 && clientSocket->waitForBytesWritten(30000)) {
    }
    clientSocket->disconnectFromHost();
    emit finishWork();
}

void TcpConnection::errorHappen(QAbstractSocket::SocketError socketError)
{
    if (socketError > QAbstractSocket::HostNotFoundError)
        qCDebug(lcChannel) << "TcpConnection Error" << socketError;
    emit finishWork();
}
