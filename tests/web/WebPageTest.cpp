// The web page over loopback, as browsers and hostile peers reach it: what
// it serves and with which headers, what it refuses, the limits on what a
// peer can make it hold, and its viewers.

#include "WebPage.h"
#include "WebClient.h"

#include "NetworkIsolation.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace webtest;
using web::CWebPage;
using web::Limits;

constexpr const char* CSP = "default-src 'self'";

class WebPage : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        Start({});
    }

    void Start(Limits limits) {
        page = std::make_unique<CWebPage>(limits);
        page->SetStateSource([this] {
            ++built;
            return state;
        });
        ASSERT_EQ(page->Listen(QHostAddress::LocalHost, 0), CWebPage::ListenResult::Listening);
        port = page->Port();
    }

    std::unique_ptr<CWebPage> page;
    uint16_t port = 0;
    QByteArray state = R"({"clients":0})";
    int built = 0;
};

TEST_F(WebPage, ServesItsFilesAndTheStateEachWithItsTypeAndTheSecurityHeaders) {
    struct Case {
        QByteArray path;
        QByteArray type;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/page.css", "text/css; charset=utf-8"},
        {"/page.js", "text/javascript; charset=utf-8"},
        {"/favicon.svg", "image/svg+xml"},
        {"/api/state", "application/json"},
        {"/api/state?from=scoreboard", "application/json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto response = Fetch(port, "GET", c.path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->Header("Content-Type"), c.type);
        EXPECT_EQ(response->Header("Content-Security-Policy"), CSP);
        EXPECT_EQ(response->Header("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(response->body.isEmpty());
    }
    EXPECT_EQ(Fetch(port, "GET", "/api/state")->body, state);
}

TEST_F(WebPage, ItsDocumentLoadsEveryScriptAndStyleFromAFileOfItsOwn) {
    const auto response = Fetch(port, "GET", "/");
    ASSERT_TRUE(response);
    const QString html = QString::fromUtf8(response->body);
    // Each script is a file; none has a body, and no element carries script
    // or style inline, which the policy would block anyway.
    const QRegularExpression script(R"(<script\b([^>]*)>(.*?)</script>)",
                                    QRegularExpression::DotMatchesEverythingOption);
    int scripts = 0;
    for (auto it = script.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        ++scripts;
        EXPECT_TRUE(match.captured(1).contains(QStringLiteral("src=\"/page.js\"")))
            << match.captured(0).toStdString();
        EXPECT_TRUE(match.captured(2).trimmed().isEmpty()) << match.captured(0).toStdString();
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_FALSE(html.contains(QRegularExpression(R"(\son[a-z]+\s*=)"))) << "an inline handler";
    EXPECT_FALSE(html.contains(QRegularExpression(R"(\sstyle\s*=)"))) << "an inline style";
    EXPECT_FALSE(html.contains(QStringLiteral("<style"))) << "an inline style sheet";
    EXPECT_FALSE(html.contains(QStringLiteral("javascript:")));
    // The script builds the page from text alone.
    const auto js = Fetch(port, "GET", "/page.js");
    ASSERT_TRUE(js);
    for (const char* markup :
         {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "Function("}) {
        EXPECT_FALSE(js->body.contains(markup)) << markup;
    }
}

TEST_F(WebPage, AnswersHeadWithTheHeadersAloneAndEveryOtherMethodWithARefusal) {
    const auto head = Fetch(port, "HEAD", "/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("Content-Length"), Fetch(port, "GET", "/")->Header("Content-Length"));
    EXPECT_EQ(head->Header("Content-Security-Policy"), CSP);

    const int builtBefore = built;
    for (const QByteArray method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
        SCOPED_TRACE(method.toStdString());
        for (const QByteArray path : {"/", "/api/state", "/live"}) {
            const auto response = Fetch(port, method, path);
            ASSERT_TRUE(response) << path.toStdString();
            EXPECT_EQ(response->status, 405) << path.toStdString();
            EXPECT_EQ(response->Header("Allow"), "GET, HEAD");
            EXPECT_FALSE(response->body.contains("clients"));
        }
    }
    EXPECT_EQ(built, builtBefore) << "a refused request asked for the state";
}

TEST_F(WebPage, ServesNoFileButItsOwnWhateverThePathNames) {
    const QByteArray paths[] = {
        "/index.html",
        "/etc/passwd",
        "/../../../../etc/passwd",
        "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/page.js/../../../../etc/passwd",
        "//etc/passwd",
        "/:/corvane/web/page.js",
        "/qrc:/corvane/web/page.js",
        "/corvane/web/page.js",
        "/favicon.ico",
        "/api/state/../../etc/passwd",
        "/API/STATE",
    };
    for (const QByteArray& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const auto response = Fetch(port, "GET", path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 404);
        EXPECT_FALSE(response->body.contains("root:"));
        EXPECT_EQ(response->Header("Content-Security-Policy"), CSP);
    }
}

TEST_F(WebPage, BuildsTheStateOnlyWhenItChangedAndSomebodyLooks) {
    page->StateChanged();
    page->StateChanged();
    EXPECT_EQ(built, 0) << "nobody was looking";
    Fetch(port, "GET", "/api/state");
    Fetch(port, "GET", "/api/state");
    EXPECT_EQ(built, 1);
    state = R"({"clients":1})";
    page->StateChanged();
    EXPECT_EQ(Fetch(port, "GET", "/api/state")->body, state);
    EXPECT_EQ(built, 2);
}

TEST_F(WebPage, PushesEachNewStateToEveryViewerOnceAndTheCurrentOneToANewcomer) {
    Viewer first(port);
    ASSERT_TRUE(first.WaitMessages(1));
    EXPECT_EQ(first.Messages().front(), QString::fromUtf8(state));
    state = R"({"clients":2})";
    page->StateChanged();
    Viewer second(port);
    ASSERT_TRUE(first.WaitMessages(2));
    ASSERT_TRUE(second.WaitMessages(1));
    EXPECT_EQ(first.Messages().back(), QString::fromUtf8(state));
    EXPECT_EQ(second.Messages().back(), QString::fromUtf8(state));
    // A change that leaves the state as it was sends nothing.
    page->StateChanged();
    Spin(milliseconds(200));
    EXPECT_EQ(first.Messages().size(), 2u);
    EXPECT_EQ(second.Messages().size(), 1u);
    EXPECT_EQ(page->ViewerCount(), 2);
}

TEST_F(WebPage, TakesNoMoreViewersThanItsLimitAndNoFeedButItsOwn) {
    Limits limits;
    limits.viewers = 2;
    Start(limits);
    Viewer a(port);
    Viewer b(port);
    ASSERT_TRUE(a.WaitMessages(1) && b.WaitMessages(1));
    Viewer refused(port);
    ASSERT_TRUE(refused.WaitClosed());
    EXPECT_EQ(refused.CloseCode(), 4013) << "too many viewers, try again later";
    EXPECT_TRUE(refused.Messages().empty());
    Viewer elsewhere(port, QStringLiteral("/api/state"));
    ASSERT_TRUE(elsewhere.WaitClosed());
    EXPECT_EQ(elsewhere.CloseCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    // When one leaves, the next may come.
    a.Socket().close();
    ASSERT_TRUE(SpinUntil([&] { return page->ViewerCount() == 1; }));
    Viewer next(port);
    EXPECT_TRUE(next.WaitMessages(1));
}

TEST_F(WebPage, EndsAViewerThatSendsAnything) {
    Viewer viewer(port);
    ASSERT_TRUE(viewer.WaitMessages(1));
    viewer.Socket().sendTextMessage(QStringLiteral(R"({"cmd":"move","cell":4})"));
    ASSERT_TRUE(viewer.WaitClosed());
    EXPECT_EQ(viewer.CloseCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(SpinUntil([&] { return page->ViewerCount() == 0; }));
}

TEST_F(WebPage, ClosesAConnectionThatSendsMoreThanARequestsWorth) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.Connected());
    connection.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(20000, 'a') +
                    "\r\n\r\n");
    EXPECT_TRUE(connection.WaitClosed(milliseconds(5000)));
    EXPECT_FALSE(connection.NextResponse(false, milliseconds(100)));

    RawConnection longLine(port);
    ASSERT_TRUE(longLine.Connected());
    longLine.Send("GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\n");
    EXPECT_TRUE(longLine.WaitClosed(milliseconds(5000)));

    // A browser's requests on one connection are far within the bound.
    RawConnection browser(port);
    ASSERT_TRUE(browser.Connected());
    for (const QByteArray path : {"/", "/page.css", "/page.js", "/favicon.svg", "/api/state"}) {
        browser.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " +
                     QByteArray(300, 'u') + "\r\nAccept: */*\r\n\r\n");
        const auto response = browser.NextResponse();
        ASSERT_TRUE(response) << path.toStdString();
        EXPECT_EQ(response->status, 200);
    }
}

TEST_F(WebPage, ClosesAConnectionLeftUnansweredOrIdleForTheIdleTime) {
    Limits limits;
    limits.idle = milliseconds(400);
    Start(limits);
    RawConnection partial(port);
    RawConnection idle(port);
    ASSERT_TRUE(partial.Connected() && idle.Connected());
    partial.Send("GET / HTTP/1.1\r\nHost: 127.");
    idle.Send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(idle.NextResponse());
    // A slow sender does not keep its connection by sending a byte now and
    // then: only an answer does.
    for (int i = 0; i < 3; ++i) {
        Spin(milliseconds(150));
        partial.Send("0");
    }
    EXPECT_TRUE(partial.WaitClosed(milliseconds(2000)));
    EXPECT_TRUE(idle.WaitClosed(milliseconds(2000)));
    EXPECT_TRUE(SpinUntil([&] { return page->ConnectionCount() == 0; }));
}

TEST_F(WebPage, HoldsNoMoreConnectionsThanItsLimit) {
    Limits limits;
    limits.connections = 3;
    Start(limits);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(held.back()->Connected());
    }
    ASSERT_TRUE(SpinUntil([&] { return page->ConnectionCount() == 3; }));
    RawConnection extra(port);
    EXPECT_TRUE(extra.WaitClosed(milliseconds(3000)));
    EXPECT_EQ(page->ConnectionCount(), 3);
    held.pop_back();
    ASSERT_TRUE(SpinUntil([&] { return page->ConnectionCount() == 2; }));
    const auto served = Fetch(port, "GET", "/api/state");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

TEST_F(WebPage, DropsAViewerThatNoLongerAnswersPings) {
    Limits limits;
    limits.ping = milliseconds(100);
    limits.idle = milliseconds(500);
    Start(limits);
    // A WebSocket that shakes hands, then reads nothing and answers nothing.
    RawConnection silent(port);
    ASSERT_TRUE(silent.Connected());
    silent.Send("GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(SpinUntil([&] { return page->ViewerCount() == 1; }));
    Viewer answering(port);
    ASSERT_TRUE(answering.WaitMessages(1));
    EXPECT_TRUE(silent.WaitClosed(milliseconds(3000)));
    EXPECT_TRUE(SpinUntil([&] { return page->ViewerCount() == 1; }));
    // The viewer whose browser answers stays, though nothing changed.
    Spin(milliseconds(800));
    EXPECT_EQ(page->ViewerCount(), 1);
    EXPECT_TRUE(answering.Socket().state() == QAbstractSocket::ConnectedState);
}

TEST_F(WebPage, SaysWhenItsPortIsTaken) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    CWebPage second;
    EXPECT_EQ(second.Listen(QHostAddress::LocalHost, taken.serverPort()),
              CWebPage::ListenResult::PortInUse);
}

} // namespace
