#include "WebClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>
#include <QUrl>

namespace webtest {

bool SpinUntil(const std::function<bool()>& done, milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

void Spin(milliseconds time) {
    SpinUntil([] { return false; }, time);
}

QByteArray HttpResponse::Header(const QByteArray& name) const {
    const auto found = headers.find(name.toLower());
    return found == headers.end() ? QByteArray() : found->second;
}

RawConnection::RawConnection(uint16_t port) {
    QObject::connect(&m_socket, &QTcpSocket::readyRead,
                     [this] { m_received += m_socket.readAll(); });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
}

bool RawConnection::Connected() {
    return SpinUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
}

void RawConnection::Send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

bool RawConnection::IsClosed() const {
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool RawConnection::WaitClosed(milliseconds timeout) {
    return SpinUntil([this] { return IsClosed(); }, timeout);
}

std::optional<HttpResponse> RawConnection::NextResponse(bool head, milliseconds timeout) {
    std::optional<HttpResponse> response;
    SpinUntil(
        [&] {
            const qsizetype end = m_received.indexOf("\r\n\r\n");
            if (end < 0) {
                return IsClosed();
            }
            HttpResponse parsed;
            const QList<QByteArray> lines = m_received.left(end).split('\n');
            const QList<QByteArray> status = lines.first().trimmed().split(' ');
            parsed.status = status.size() > 1 ? status[1].toInt() : 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) {
                    parsed.headers[lines[i].left(colon).trimmed().toLower()] =
                        lines[i].mid(colon + 1).trimmed();
                }
            }
            const qsizetype length = head ? 0 : parsed.Header("content-length").toLongLong();
            if (m_received.size() < end + 4 + length) {
                return IsClosed();
            }
            parsed.body = m_received.mid(end + 4, length);
            m_received.remove(0, end + 4 + length);
            response = parsed;
            return true;
        },
        timeout);
    return response;
}

std::optional<HttpResponse> Fetch(uint16_t port, const QByteArray& method, const QByteArray& path) {
    RawConnection connection(port);
    if (!connection.Connected()) {
        return std::nullopt;
    }
    connection.Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    (method == "POST" || method == "PUT" || method == "PATCH"
                         ? QByteArray("Content-Length: 2\r\n\r\n{}")
                         : QByteArray("\r\n")));
    return connection.NextResponse(method == "HEAD");
}

Viewer::Viewer(uint16_t port, const QString& path) {
    QObject::connect(&m_socket, &QWebSocket::connected, [this] { m_open = true; });
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { m_messages.push_back(text); });
    QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
        m_closed = true;
        m_closeCode = m_socket.closeCode();
    });
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
}

bool Viewer::WaitOpen() {
    return SpinUntil([this] { return m_open || m_closed; }) && m_open;
}

bool Viewer::WaitMessages(std::size_t n, milliseconds timeout) {
    return SpinUntil([&] { return m_messages.size() >= n; }, timeout);
}

bool Viewer::WaitClosed(milliseconds timeout) {
    return SpinUntil([this] { return m_closed; }, timeout);
}

} // namespace webtest
