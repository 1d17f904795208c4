#pragma once

// What the tests of the page use to reach it over loopback: raw HTTP
// requests, read back as a browser would, and WebSocket viewers. The page
// runs on the same thread, so every wait turns the event loop.

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace webtest {

using std::chrono::milliseconds;

// Turns the event loop until done() holds; false when the time ran out.
bool SpinUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000));
// Turns the event loop for this long.
void Spin(milliseconds time);

struct HttpResponse {
    int status = 0;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray Header(const QByteArray& name) const;
};

// A connection to the page that sends what it is told and reads what comes.
class RawConnection {
public:
    explicit RawConnection(uint16_t port);
    bool Connected();
    void Send(const QByteArray& bytes);
    // The next whole response (a HEAD's has no body); nothing when none came
    // in time or the connection closed first.
    std::optional<HttpResponse> NextResponse(bool head = false,
                                             milliseconds timeout = milliseconds(5000));
    // True once the page has closed the connection.
    bool WaitClosed(milliseconds timeout);
    bool IsClosed() const;
    QTcpSocket& Socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// One request on a connection of its own.
std::optional<HttpResponse> Fetch(uint16_t port, const QByteArray& method, const QByteArray& path);

// A browser's WebSocket to the page: every text it is sent, and how it ends.
class Viewer {
public:
    Viewer(uint16_t port, const QString& path = QStringLiteral("/live"));
    bool WaitOpen();
    // Waits for the n-th message (1 for the first).
    bool WaitMessages(std::size_t n, milliseconds timeout = milliseconds(5000));
    bool WaitClosed(milliseconds timeout = milliseconds(5000));
    const std::vector<QString>& Messages() const { return m_messages; }
    int CloseCode() const { return m_closeCode; }
    QWebSocket& Socket() { return m_socket; }

private:
    QWebSocket m_socket;
    std::vector<QString> m_messages;
    bool m_open = false;
    bool m_closed = false;
    int m_closeCode = -1;
};

} // namespace webtest
