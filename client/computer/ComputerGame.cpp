#include "ComputerGame.h"

#include "Bot.h"
#include "Constants.h"
#include "MemoryNetwork.h"
#include "ServerCore.h"

#include <random>
#include <utility>

namespace client {

namespace {

// The address the server has on its own network; no other network knows it.
constexpr platform::Ipv4 SERVER_ADDRESS{127, 0, 0, 1};

} // namespace

std::optional<game::Level> ParseLevel(std::string_view name) {
    if (name == "easy") {
        return game::Level::Easy;
    }
    if (name == "casual") {
        return game::Level::Casual;
    }
    if (name == "perfect") {
        return game::Level::Perfect;
    }
    return std::nullopt;
}

std::string_view LevelName(game::Level level) {
    switch (level) {
    case game::Level::Easy:
        return "easy";
    case game::Level::Casual:
        return "casual";
    case game::Level::Perfect:
        return "perfect";
    }
    return "casual";
}

// The server with nothing to show: no window, no Events, and no
// advertisement, since its one client is told where it is.
class ComputerGame::Host : public server::CServerCore {
public:
    Host(platform::Network& network, unsigned seed) : CServerCore(network, seed) {}
    ~Host() override { CloseAllConnections(); }

    bool Start(Clock::time_point now) {
        m_now = now;
        SetLocalAddress(SERVER_ADDRESS, corvane::DEFAULT_SERVER_PORT);
        return OpenListenSocket(corvane::DEFAULT_SERVER_PORT) && StartListening(now);
    }

    void Advance(Clock::time_point now) {
        m_now = now;
        if (m_pollDue && *m_pollDue <= now) {
            m_pollDue.reset();
            OnPollTimer(now);
        }
    }

protected:
    void ShowEventLine(std::string_view) override {}
    void ShowConnectionCount(int) override {}
    void ShowGameCount(int) override {}
    // A network in memory refuses nothing, so nothing fails that anyone
    // could be told of.
    void ReportFailure(const server::Failure&) override {}
    void StartPollTimer() override {
        m_pollDue = m_now + std::chrono::milliseconds(corvane::POLL_TIMER_PERIOD_MS);
    }
    void StopPollTimer() override { m_pollDue.reset(); }
    void StartAdvertisementTimer() override {}

private:
    Clock::time_point m_now{};
    std::optional<Clock::time_point> m_pollDue;
};

ComputerGame::ComputerGame(game::Level level, uint32_t seed)
    : m_level(level), m_network(std::make_unique<platform::MemoryNetwork>()) {
    std::seed_seq seeds{seed};
    std::mt19937 draws(seeds);
    m_server = std::make_unique<Host>(*m_network, static_cast<unsigned>(draws()));

    bot::Options options;
    options.server = Server();
    options.level = level;
    bot::Environment environment;
    environment.random = [engine = std::mt19937(draws())]() mutable {
        return static_cast<uint32_t>(engine());
    };
    m_player = std::make_unique<bot::Bot>(options, environment, *m_network);
}

// The player and the server go before the network their sockets are on.
ComputerGame::~ComputerGame() {
    m_player.reset();
    m_server.reset();
}

bool ComputerGame::Start(Clock::time_point now) {
    if (!m_server->Start(now)) {
        return false;
    }
    return m_player->Start(now);
}

void ComputerGame::Advance(Clock::time_point now) {
    m_server->Advance(now);
    m_player->Advance(now);
}

platform::Network& ComputerGame::Network() {
    return *m_network;
}

ServerEndpoint ComputerGame::Server() const {
    return {SERVER_ADDRESS, corvane::DEFAULT_SERVER_PORT};
}

const std::string& ComputerGame::ComputerAlias() const {
    return m_player->Alias();
}

int ComputerGame::ConnectionCount() const {
    return m_server->ConnectionCount();
}

} // namespace client
