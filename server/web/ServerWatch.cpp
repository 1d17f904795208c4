/*
 * Ties the league keeper to the web page. Start opens the league and then the page; from then on a
 * change seen by the keeper starts a short timer, and its timeout tells the page to rebuild its
 * state. Without a page, changes still reach the league but start no timer.
 */
#include "ServerWatch.h"

#include "StateJson.h"
#include "Text.h"

#include <ctime>

namespace web {

namespace {

// A state reaches the viewers this long after the change that began it, at
// the latest: well within the second a viewer may wait for a move.
constexpr int PUSH_DELAY_MS = 50;

} // namespace

league::CLeagueKeeper::Clock CServerWatch::DefaultClock() {
    return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

CServerWatch::CServerWatch(server::CServerCore& core, WatchOptions options,
                           league::CLeagueKeeper::Clock clock, Limits limits)
    : m_core(core), m_options(std::move(options)), m_limits(limits),
      m_keeper(core, std::move(clock)) {
    m_push.setSingleShot(true);
    m_push.setInterval(PUSH_DELAY_MS);
    QObject::connect(&m_push, &QTimer::timeout, this, [this] {
        if (m_page) {
            m_page->StateChanged();
        }
    });
    m_keeper.SetChangeListener([this] {
        // A running timer is not restarted, or steady changes could put the push off for ever:
        // changes at 0, 20 and 40 ms give one state at 50 ms.
        if (m_page && !m_push.isActive()) {
            m_push.start();
        }
    });
}

// The timer and the page are destroyed before the keeper, so the listener, which uses both, must
// go first.
CServerWatch::~CServerWatch() {
    m_keeper.SetChangeListener(nullptr);
}

void CServerWatch::Start() {
    // Opened before the page, so that the first state served already has the stored results.
    if (!m_options.leagueFile.empty()) {
        m_keeper.Open(m_options.leagueFile);
    }
    if (m_options.page) {
        StartPage();
    }
}

void CServerWatch::StartPage() {
    const platform::SocketAddress address = m_core.ListeningAddress();
    const std::string host = corvane::FormatIPv4(platform::AddressOctets(address));
    auto page = std::make_unique<CWebPage>(m_limits);
    switch (page->Listen(QHostAddress(QString::fromStdString(host)), m_options.port)) {
    case CWebPage::ListenResult::Listening:
        break;
    case CWebPage::ListenResult::PortInUse:
        m_core.WriteEventList("Web page not started: port " + std::to_string(m_options.port) +
                              " is in use");
        return;
    case CWebPage::ListenResult::Failed:
        m_core.WriteEventList("Web page not started: " + page->ErrorText().toStdString());
        return;
    }
    page->SetStateSource([this] { return StateJson(m_core, m_keeper); });
    m_page = std::move(page);
    // The port is read back from the page, because a configured 0 lets the system choose one.
    m_core.WriteEventList("Web page at http://" + host + ":" + std::to_string(m_page->Port()) +
                          "/");
}

} // namespace web
