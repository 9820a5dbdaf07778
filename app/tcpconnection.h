#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class WindowManager;

// The loop-back channel between a second start of the program and the running instance of the
// same user: the running one listens on 127.0.0.1:54645 (or, when another user's instance holds
// that port, on a port of its own, named in the run directory's port file), a second one
// connects, writes one short message ("Show" or "Exit") and closes. Each side talks only to a
// socket of its own user: on Linux the owner of a loop-back socket is read from /proc/net/tcp
// (and tcp6) by its port pair.
class TcpConnection : public QObject
{
    Q_OBJECT
public:
    // Longest message kept from one connection; further bytes are dropped.
    static constexpr int maxMessageBytes = 256;
    // An accepted connection that has not closed by then is dropped without a message.
    static constexpr int receiveTimeoutMs = 10000;
    // How long a sender waits for the running instance to take its message and close.
    static constexpr int deliveryWaitMs = 5000;
    // The usual port.
    static constexpr quint16 defaultPort = 54645;

    explicit TcpConnection(WindowManager *windowManager = nullptr);

    // Server side: listen on the loop-back address only, on the usual port or else on one the
    // system picks, and name it in the run directory.
    void listen();
    // Client side: connect to this user's running instance, write `message`, close;
    // finishWork() follows in every case, delivered() tells how it went.
    void send(const QString &message);
    // The message was written to this user's running instance, which took it and closed.
    bool delivered() const { return m_delivered; }
    // The port listened on (after listen()), 0 when none.
    quint16 listeningPort() const;

    // The user id that owns the loop-back TCP socket whose local port is localPort and whose
    // peer port is remotePort (remotePort 0: the socket listening on localPort); -1 when there
    // is none.
    static qint64 loopbackSocketOwner(quint16 localPort, quint16 remotePort);

signals:
    void messageRecived(QString message);
    void finishWork();

public slots:
    void sendMessage();
    void proccessConnection();
    void readMessage();
    void errorHappen(QAbstractSocket::SocketError socketError);

private:
    void deliver(QTcpSocket *socket);
    void finish(bool delivered);

    quint16 port = defaultPort;
    QTcpServer *server = nullptr;
    QTcpSocket *clientSocket = nullptr;
    QString message;
    bool m_delivered = false;
    bool m_finished = false;
};
