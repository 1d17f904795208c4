#pragma once

// What a running server offers beside the game: the league, kept on disk,
// and the web page, on which anybody on the network can watch. Both server
// modes, the window and the one without, make one and start it once they
// listen; it reaches the core only through its observer and its public
// accessors, and writes what it does to the server's Events.

#include "LeagueKeeper.h"
#include "ServerCore.h"
#include "WebPage.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

namespace web {

struct WatchOptions {
    bool page = true; // --no-web turns it off
    uint16_t port = DEFAULT_WEB_PORT;
    // Where the league is kept; empty keeps it in memory only.
    std::string leagueFile;
};

class CServerWatch : public QObject {
public:
    CServerWatch(server::CServerCore& core, WatchOptions options,
                 league::CLeagueKeeper::Clock clock = DefaultClock(), Limits limits = {});
    ~CServerWatch() override;

    // The server has started listening: opens the league, and serves the
    // page on the server's own address.
    void Start();

    league::CLeagueKeeper& Keeper() { return m_keeper; }
    // Null until Start, and when the page is off or could not start.
    CWebPage* Page() { return m_page.get(); }

    static league::CLeagueKeeper::Clock DefaultClock();

private:
    void StartPage();

    server::CServerCore& m_core;
    WatchOptions m_options;
    Limits m_limits;
    league::CLeagueKeeper m_keeper;
    std::unique_ptr<CWebPage> m_page;
    // Changes come in bursts (a game's end is a judgement, two closes and
    // their lists); viewers get one state for each burst.
    QTimer m_push;
};

} // namespace web
