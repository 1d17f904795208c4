#pragma once

// The read-only web page of a running server: the page's own files, the
// state as JSON (GET /api/state), and a WebSocket (/live) on which every
// viewer is pushed each new state. HTTP and WebSocket come from Qt's HTTP
// server and WebSockets, on the event loop both server modes run.
//
// Nothing a browser sends reaches the game: only GET and HEAD of the page's
// own files and of the state are answered, and what a viewer sends on its
// WebSocket ends its connection. Every response carries a content security
// policy that allows the page's own files alone. The limits below bound
// what any peer can make the server hold.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTimer>
#include <QWebSocketProtocol>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace web {

struct Limits {
    int viewers = 32;     // WebSockets open at once
    int connections = 64; // TCP connections open at once, viewers included
    // What one connection may send in all before it becomes a viewer: the
    // request lines and headers of a page load, with room to spare.
    qint64 requestBytes = 16 * 1024;
    // A connection that has not been answered for this long, and a viewer
    // that has not answered a ping for this long, is closed.
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds ping{10000};
    // A viewer that lets this much of the state wait unread is dropped
    // rather than kept in the server's memory.
    qint64 viewerBacklog = 1024 * 1024;
};

inline constexpr uint16_t DEFAULT_WEB_PORT = 8001;

class CWebPage : public QAbstractHttpServer {
public:
    explicit CWebPage(Limits limits = {}, QObject* parent = nullptr);
    ~CWebPage() override;

    enum class ListenResult { Listening, PortInUse, Failed };
    ListenResult Listen(const QHostAddress& address, uint16_t port);
    QString ErrorText() const;
    // The port it listens on (the system's choice for port 0).
    uint16_t Port() const;

    // Where the state comes from: the JSON that /api/state returns and
    // every viewer is sent.
    void SetStateSource(std::function<QByteArray()> source) { m_source = std::move(source); }
    // The state has changed: every viewer is sent it now, and the next
    // GET /api/state asks for it afresh. Nothing is built while nobody looks.
    void StateChanged();

    int ViewerCount() const { return static_cast<int>(m_viewers.size()); }
    int ConnectionCount() const { return *m_open; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    class Listener;
    class ConnectionGuard;
    struct Viewer;

    void TakeViewers();
    void AddViewer(std::unique_ptr<QWebSocket> socket);
    void Refuse(std::unique_ptr<QWebSocket> socket, QWebSocketProtocol::CloseCode code,
                const QString& reason);
    void DropViewer(QWebSocket* socket);
    // Takes the state afresh; true when it differs from the last.
    bool Refresh();
    void SendToAll();
    void SendState(Viewer& viewer);
    void PingViewers();

    Limits m_limits;
    // Open connections; shared with each connection's guard, which may
    // outlive this object while Qt deletes its children.
    std::shared_ptr<int> m_open;
    Listener* m_listener;
    std::vector<QByteArray> m_files; // as PAGE_FILES lists them
    std::function<QByteArray()> m_source;
    QByteArray m_state;
    QString m_stateText;
    bool m_stale = true;
    std::vector<std::unique_ptr<Viewer>> m_viewers;
    QTimer m_pingTimer;
};

} // namespace web
