#include "WebPage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace web {

namespace {

struct PageFile {
    const char* path;     // as requested
    const char* resource; // where the program keeps it
    const char* type;
};

// The page's own files, which are all that is ever served from the
// program: no request names a file of the machine.
constexpr std::array<PageFile, 4> PAGE_FILES = {{
    {"/", ":/corvane/web/index.html", "text/html; charset=utf-8"},
    {"/page.css", ":/corvane/web/page.css", "text/css; charset=utf-8"},
    {"/page.js", ":/corvane/web/page.js", "text/javascript; charset=utf-8"},
    {"/favicon.svg", ":/corvane/web/favicon.svg", "image/svg+xml"},
}};

constexpr const char* STATE_PATH = "/api/state";
constexpr const char* LIVE_PATH = "/live";

// "Too many viewers, try again later": a code of the range kept for
// applications, which every client takes (1013 means the same, but some
// clients, Qt's among them, take it for a protocol error).
constexpr auto CLOSE_TRY_AGAIN_LATER = static_cast<QWebSocketProtocol::CloseCode>(4013);
// How long a refused WebSocket may take to close before it is cut.
constexpr int REFUSED_CLOSE_MS = 2000;

// Only the page's own files may load: nothing inline, nothing from
// elsewhere, no frame around it.
const QByteArray CONTENT_SECURITY_POLICY = "default-src 'self'";

void Respond(QHttpServerResponder&& responder, QHttpServerResponder::StatusCode status,
             const QByteArray& type, const QByteArray& body, const QByteArray& cache) {
    responder.write(body,
                    {{"Content-Type", type},
                     {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"},
                     {"Cache-Control", cache}},
                    status);
}

void RespondMethodNotAllowed(QHttpServerResponder&& responder) {
    responder.write(QByteArray("Only GET and HEAD are answered here.\n"),
                    {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Allow", "GET, HEAD"},
                     {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                     {"X-Content-Type-Options", "nosniff"}},
                    QHttpServerResponder::StatusCode::MethodNotAllowed);
}

bool IsWebSocketUpgrade(const QHttpServerRequest& request) {
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// Every byte the peer has sent on the connection so far, as the kernel
// counts it, whoever has read it.
qint64 BytesReceived(const QTcpSocket& socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info,
                     &size) != 0) {
        return 0;
    }
    return static_cast<qint64>(info.tcpi_bytes_received);
}

} // namespace

// One TCP connection while it speaks HTTP: it counts against the limit of
// connections for as long as its socket lives, must be answered within the
// idle time, and may send only so much.
class CWebPage::ConnectionGuard : public QObject {
public:
    ConnectionGuard(QTcpSocket* socket, Limits limits, std::shared_ptr<int> open)
        : QObject(socket), m_socket(socket), m_limits(limits), m_open(std::move(open)) {
        ++*m_open;
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.idle);
        QObject::connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        m_idle.start();
        // Connected before the HTTP server connects its own, so a connection
        // over its budget ends before any of it is parsed.
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { CheckBudget(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (!m_viewer) {
                m_idle.start();
            }
        });
    }
    ~ConnectionGuard() override { --*m_open; }

    // The connection is being handed to the WebSocket: from now on pings
    // keep it or end it.
    void BecomeViewer() {
        m_viewer = true;
        m_idle.stop();
    }

private:
    void CheckBudget() {
        if (!m_viewer && BytesReceived(*m_socket) > m_limits.requestBytes) {
            m_socket->abort();
        }
    }

    QTcpSocket* m_socket;
    Limits m_limits;
    std::shared_ptr<int> m_open;
    QTimer m_idle;
    bool m_viewer = false;
};

class CWebPage::Listener : public QTcpServer {
public:
    Listener(Limits limits, std::shared_ptr<int> open, QObject* parent)
        : QTcpServer(parent), m_limits(limits), m_open(std::move(open)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        if (*m_open >= m_limits.connections) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new ConnectionGuard(socket, m_limits, m_open);
        addPendingConnection(socket);
    }

private:
    Limits m_limits;
    std::shared_ptr<int> m_open;
};

struct CWebPage::Viewer {
    std::unique_ptr<QWebSocket> socket;
    QElapsedTimer heard; // since the viewer last answered
};

CWebPage::CWebPage(Limits limits, QObject* parent)
    : QAbstractHttpServer(parent), m_limits(limits), m_open(std::make_shared<int>(0)) {
    m_listener = new Listener(m_limits, m_open, this);
    QObject::connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
                     [this] { TakeViewers(); });
    m_pingTimer.setInterval(m_limits.ping);
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] { PingViewers(); });
    for (const PageFile& file : PAGE_FILES) {
        QFile resource(QString::fromLatin1(file.resource));
        resource.open(QIODevice::ReadOnly);
        m_files.push_back(resource.readAll());
    }
}

CWebPage::~CWebPage() {
    // Each viewer's socket goes before the objects its signals reach.
    for (auto& viewer : m_viewers) {
        viewer->socket->disconnect(this);
    }
    m_viewers.clear();
}

CWebPage::ListenResult CWebPage::Listen(const QHostAddress& address, uint16_t port) {
    if (!m_listener->listen(address, port)) {
        return m_listener->serverError() == QAbstractSocket::AddressInUseError
                   ? ListenResult::PortInUse
                   : ListenResult::Failed;
    }
    bind(m_listener);
    m_pingTimer.start();
    return ListenResult::Listening;
}

QString CWebPage::ErrorText() const {
    return m_listener->errorString();
}

uint16_t CWebPage::Port() const {
    return m_listener->serverPort();
}

bool CWebPage::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (IsWebSocketUpgrade(request)) {
        // The HTTP server hands the connection over once this returns, and
        // answers the handshake itself; whether it may stay is decided then.
        for (QObject* child : socket->children()) {
            if (auto* guard = dynamic_cast<ConnectionGuard*>(child)) {
                guard->BecomeViewer();
            }
        }
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto method = request.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        RespondMethodNotAllowed(std::move(responder));
        return true;
    }
    const QString path = request.url().path();
    if (path == QLatin1String(STATE_PATH)) {
        if (m_stale) {
            Refresh();
        }
        Respond(std::move(responder), QHttpServerResponder::StatusCode::Ok, "application/json",
                m_state, "no-store");
        return true;
    }
    for (std::size_t i = 0; i < PAGE_FILES.size(); ++i) {
        if (path == QLatin1String(PAGE_FILES[i].path)) {
            Respond(std::move(responder), QHttpServerResponder::StatusCode::Ok, PAGE_FILES[i].type,
                    m_files[i], "no-cache");
            return true;
        }
    }
    Respond(std::move(responder), QHttpServerResponder::StatusCode::NotFound,
            "text/plain; charset=utf-8", "Not found.\n", "no-cache");
    return true;
}

void CWebPage::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // handleRequest answers every request; this is never reached.
    Respond(makeResponder(request, socket), QHttpServerResponder::StatusCode::NotFound,
            "text/plain; charset=utf-8", "Not found.\n", "no-cache");
}

void CWebPage::TakeViewers() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket) {
            continue;
        }
        if (socket->requestUrl().path() != QLatin1String(LIVE_PATH)) {
            Refuse(std::move(socket), QWebSocketProtocol::CloseCodePolicyViolated,
                   QStringLiteral("no such feed"));
        } else if (ViewerCount() >= m_limits.viewers) {
            Refuse(std::move(socket), CLOSE_TRY_AGAIN_LATER, QStringLiteral("too many viewers"));
        } else {
            AddViewer(std::move(socket));
        }
    }
}

void CWebPage::Refuse(std::unique_ptr<QWebSocket> socket, QWebSocketProtocol::CloseCode code,
                      const QString& reason) {
    QWebSocket* refused = socket.release();
    QObject::connect(refused, &QWebSocket::disconnected, refused, &QObject::deleteLater);
    refused->close(code, reason);
    QTimer::singleShot(REFUSED_CLOSE_MS, refused, [refused] { refused->abort(); });
}

void CWebPage::AddViewer(std::unique_ptr<QWebSocket> socket) {
    auto viewer = std::make_unique<Viewer>();
    viewer->socket = std::move(socket);
    viewer->heard.start();
    QWebSocket* raw = viewer->socket.get();
    // A page sends nothing: whatever arrives is not from the page, and
    // nothing may make the server hold much of it.
    raw->setMaxAllowedIncomingFrameSize(1024);
    raw->setMaxAllowedIncomingMessageSize(1024);
    raw->setReadBufferSize(4096);
    QObject::connect(raw, &QWebSocket::textMessageReceived, this,
                     [raw] { raw->close(QWebSocketProtocol::CloseCodePolicyViolated); });
    QObject::connect(raw, &QWebSocket::binaryMessageReceived, this,
                     [raw] { raw->close(QWebSocketProtocol::CloseCodePolicyViolated); });
    QObject::connect(raw, &QWebSocket::pong, this, [this, raw] {
        for (auto& v : m_viewers) {
            if (v->socket.get() == raw) {
                v->heard.restart();
            }
        }
    });
    QObject::connect(raw, &QWebSocket::disconnected, this, [this, raw] { DropViewer(raw); });
    m_viewers.push_back(std::move(viewer));
    if (m_stale && Refresh()) {
        SendToAll(); // this one included
    } else {
        SendState(*m_viewers.back());
    }
}

void CWebPage::DropViewer(QWebSocket* socket) {
    for (auto it = m_viewers.begin(); it != m_viewers.end(); ++it) {
        if ((*it)->socket.get() == socket) {
            // It may be inside one of its own signals: it goes once they end.
            QWebSocket* leaving = (*it)->socket.release();
            leaving->disconnect(this);
            leaving->abort();
            leaving->deleteLater();
            m_viewers.erase(it);
            return;
        }
    }
}

void CWebPage::StateChanged() {
    m_stale = true;
    if (!m_viewers.empty() && Refresh()) {
        SendToAll();
    }
}

bool CWebPage::Refresh() {
    m_stale = false;
    QByteArray state = m_source ? m_source() : QByteArray("{}");
    if (state == m_state) {
        return false;
    }
    m_state = std::move(state);
    m_stateText = QString::fromUtf8(m_state);
    return true;
}

void CWebPage::SendToAll() {
    // Sending may drop a viewer, which changes the list.
    std::vector<QWebSocket*> sockets;
    for (const auto& viewer : m_viewers) {
        sockets.push_back(viewer->socket.get());
    }
    for (QWebSocket* socket : sockets) {
        for (auto& viewer : m_viewers) {
            if (viewer->socket.get() == socket) {
                SendState(*viewer);
                break;
            }
        }
    }
}

void CWebPage::SendState(Viewer& viewer) {
    if (viewer.socket->bytesToWrite() > m_limits.viewerBacklog) {
        DropViewer(viewer.socket.get());
        return;
    }
    viewer.socket->sendTextMessage(m_stateText);
}

void CWebPage::PingViewers() {
    std::vector<QWebSocket*> silent;
    for (const auto& viewer : m_viewers) {
        if (viewer->heard.elapsed() > m_limits.idle.count()) {
            silent.push_back(viewer->socket.get());
        } else {
            viewer->socket->ping();
        }
    }
    for (QWebSocket* socket : silent) {
        DropViewer(socket);
    }
}

} // namespace web
