#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests: one canned response per path,
// each connection answered once and then closed.
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <optional>
#include <utility>
#include <vector>

namespace tessaline::test {

struct CannedResponse {
    CannedResponse() = default;
    CannedResponse(int status_code, QByteArray body_bytes,
                   std::optional<qint64> declared = std::nullopt, bool send_content_length = true)
        : status(status_code),
          body(std::move(body_bytes)),
          declared_length(declared),
          send_length(send_content_length) {}

    int status = 200;
    QByteArray body;
    // The Content-Length sent: the body's size when unset, none at all when send_length is false.
    std::optional<qint64> declared_length;
    bool send_length = true;
};

class LocalHttpServer : public QObject {
  public:
    LocalHttpServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    QString url(const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    void set(const QByteArray& path, CannedResponse response) {
        routes_[path] = std::move(response);
    }

    // Every request received: its request line and headers.
    std::vector<QByteArray> requests;

  private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QTcpSocket* socket) {
        QByteArray& pending = buffers_[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = pending.left(end);
        requests.push_back(head);
        const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray path = request_line.size() > 1 ? request_line[1] : QByteArray();

        CannedResponse response;
        if (routes_.contains(path)) {
            response = routes_[path];
        } else {
            response.status = 404;
            response.body = "not found";
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
        if (response.send_length)
            reply += "Content-Length: " +
                     QByteArray::number(response.declared_length.value_or(response.body.size())) +
                     "\r\n";
        reply += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        reply += response.body;
        socket->write(reply);
        socket->disconnectFromHost();
        buffers_.remove(socket);
    }

    QTcpServer server_;
    QMap<QByteArray, CannedResponse> routes_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace tessaline::test
