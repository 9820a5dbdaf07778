#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class WindowManager;

// The loop-back channel between a second start of the program and the running instance: the
// running one listens on 127.0.0.1:54645, a second one connects, writes one short message
// ("Show" or "Exit") and closes.
class TcpConnection : public QObject
{
    Q_OBJECT
public:
    // Longest message kept from one connection; further bytes are dropped.
    static constexpr int maxMessageBytes = 256;
    // An accepted connection that has not closed by then is dropped without a message.
    static constexpr int receiveTimeoutMs = 10000;

    explicit TcpConnection(WindowManager *windowManager = nullptr);

    // Server side: listen on the loop-back address only.
    void listen();
    // Client side: connect, write `message`, close; finishWork() follows in every case.
    void send(const QString &message);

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

    quint16 port = 54645;
    QTcpServer *server = nullptr;
    QTcpSocket *clientSocket = nullptr;
    QString message;
};
