#include "Bot.h"

#include "Constants.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace bot {

namespace {

using client::BoxAnswer;
using client::BoxKind;
using client::BoxRequest;

std::ostream& NullStream() {
    static std::ostream discard(nullptr);
    return discard;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// A box's text, its line breaks as blanks.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return corvane::ShowControlCharacters(text);
}

} // namespace

Bot::Bot(Options options, Environment environment, platform::Network& network)
    : CClientCore(
          network, [this] { return m_now; },
          // The player needs no address of its own: it listens on every one.
          [] {
              return std::optional<platform::Ipv4>(platform::Ipv4{0, 0, 0, 0});
          }),
      m_options(std::move(options)), m_environment(std::move(environment)) {
    m_alias = CandidateAlias(BaseAlias(m_options), 1);
    SetRegistrationTimeout(REGISTRATION_TIMEOUT);
    if (m_options.server) {
        SetNamedServer(*m_options.server);
    }
}

Bot::~Bot() = default;

std::ostream& Bot::Say() {
    std::ostream& out =
        m_environment.diagnostics != nullptr ? *m_environment.diagnostics : NullStream();
    return out << "corvane-bot: ";
}

bool Bot::Start(Clock::time_point now) {
    m_now = now;
    StartUp();
    m_started = true;
    if (!m_advertisementDue) {
        // The discovery socket failed; the core has said why.
        return false;
    }
    if (CurrentPhase() == Phase::Discovering) {
        Say() << "looking for a server\n";
    }
    return true;
}

void Bot::Advance(Clock::time_point now) {
    m_now = now;
    if (!m_started || m_stopped) {
        return;
    }
    const Phase before = CurrentPhase();
    RunDueWork();
    SayWhereItLooks(before);
}

void Bot::RunDueWork() {
    // Whatever is due runs earliest first, and a poll before anything else
    // due at the same time: a move is played only once every record that
    // came before it has been read.
    for (int round = 0; round < 16 && !m_stopped; ++round) {
        std::array<std::optional<Clock::time_point>*, 4> timers = {&m_pollDue, &m_advertisementDue,
                                                                   &m_registerDue, &m_moveDue};
        std::optional<Clock::time_point>* next = nullptr;
        for (auto* timer : timers) {
            if (*timer && **timer <= m_now && (next == nullptr || **timer < **next)) {
                next = timer;
            }
        }
        if (next == nullptr) {
            return;
        }
        if (next == &m_pollDue) {
            m_pollDue.reset();
            OnTimer(corvane::POLL_TIMER);
        } else if (next == &m_advertisementDue) {
            // A periodic timer: ticks missed while the player was held up
            // are not made up.
            m_advertisementDue =
                std::max(*m_advertisementDue +
                             std::chrono::milliseconds(corvane::ADVERTISEMENT_TIMER_PERIOD_MS),
                         m_now);
            OnTimer(corvane::ADVERTISEMENT_TIMER);
        } else if (next == &m_registerDue) {
            m_registerDue.reset();
            m_attempt = 1;
            RegisterCandidate();
        } else {
            m_moveDue.reset();
            PlayMove();
        }
        if (m_refused) {
            m_refused = false;
            AfterRefusal();
        }
    }
}

Bot::Wait Bot::NextWait() const {
    Wait wait;
    if (m_stopped) {
        return wait;
    }
    for (const auto& due : {m_pollDue, m_advertisementDue, m_registerDue, m_moveDue}) {
        if (due && (!wait.deadline || *due < *wait.deadline)) {
            wait.deadline = due;
        }
    }
    return wait;
}

void Bot::Stop() {
    if (m_stopped) {
        return;
    }
    if (IsConnected()) {
        if (m_inGame) {
            FinishGame(GameResult::Unfinished);
        }
        OnDisconnect();
        Say() << "left the server\n";
    }
    m_stopped = true;
    m_pollDue.reset();
    m_advertisementDue.reset();
    m_moveDue.reset();
    m_registerDue.reset();
}

Bot::Phase Bot::CurrentPhase() const {
    if (IsGameRunning()) {
        return Phase::Playing;
    }
    if (IsConnected()) {
        return Phase::Lobby;
    }
    if (IsConnecting() || WaitsForPreferredServer()) {
        return Phase::Reconnecting;
    }
    return Phase::Discovering;
}

void Bot::SayWhereItLooks(Phase before) {
    if (CurrentPhase() == Phase::Discovering && before != Phase::Discovering) {
        Say() << "looking for a server\n";
    }
}

void Bot::RegisterCandidate() {
    if (!IsConnected() || !RegisteredAlias().empty()) {
        return;
    }
    m_alias = CandidateAlias(BaseAlias(m_options), m_attempt);
    RegisterAlias(m_alias);
}

void Bot::AfterRefusal() {
    if (m_attempt < ALIASES_PER_ROUND) {
        ++m_attempt;
        RegisterCandidate();
        return;
    }
    // One line per wait, however many names the round tried.
    Say() << "the server refused every alias from '" << CandidateAlias(BaseAlias(m_options), 1)
          << "' to '" << m_alias << "'; asking again in " << m_refusalWait.count() << " s\n";
    m_registerDue = m_now + m_refusalWait;
    m_refusalWait = std::min(m_refusalWait * 2, LONGEST_REFUSAL_WAIT);
}

void Bot::ScheduleMove() {
    const auto shortest = m_options.pauseMin.count();
    const auto span = static_cast<uint64_t>(m_options.pauseMax.count() - shortest) + 1;
    const auto pause = shortest + static_cast<int64_t>(m_environment.random() % span);
    m_moveDue = m_now + std::chrono::milliseconds(pause);
}

void Bot::PlayMove() {
    if (!IsPlayersMove()) {
        return;
    }
    const int cell = game::ChooseMove(CClientCore::CurrentBoard(), MyMark(), m_options.level,
                                      m_environment.random());
    if (cell >= 0) {
        OnCellClicked(cell);
    }
}

void Bot::FinishGame(GameResult result) {
    m_inGame = false;
    m_moveDue.reset();
    if (m_environment.games != nullptr) {
        const auto when =
            m_environment.wallClock ? m_environment.wallClock() : std::chrono::system_clock::now();
        *m_environment.games << FormatGameLine(when, m_opponent, result) << std::endl;
    }
    Say() << "game against '" << corvane::ShowControlCharacters(m_opponent)
          << "': " << ResultName(result) << "\n";
}

// --- The core's hooks.

void Bot::ShowText(client::Field, std::string_view) {}
void Bot::EnableItem(client::Item, bool) {}
void Bot::FocusOn(client::Item) {}
void Bot::ShowPlayers(const std::vector<std::string>&) {}
void Bot::ShowBoard() {}

std::optional<std::string> Bot::HighlightedPlayer() const {
    return std::nullopt; // the player waits to be chosen, and chooses nobody
}

std::string Bot::AliasText() const {
    return m_alias;
}

void Bot::AlertPlayersMove() {
    ScheduleMove();
}

BoxAnswer Bot::ShowMessageBox(const BoxRequest& box) {
    switch (box.kind) {
    case BoxKind::AliasRefused:
        // Answered once the record that brought it has been dealt with.
        m_refused = true;
        return BoxAnswer::Ok;
    case BoxKind::GameOver:
        FinishGame(ResultOfEndOfGame(LastResult()));
        return BoxAnswer::PlayAgain;
    case BoxKind::ConnectionLost:
        if (m_inGame) {
            FinishGame(GameResult::Unfinished);
        }
        if (box.error == 0) {
            Say() << "the server closed the connection\n";
        } else {
            Say() << "lost the connection: " << ErrorText(box.error) << "\n";
        }
        return BoxAnswer::Reconnect;
    case BoxKind::SocketFailure:
        if (!m_started) {
            Say() << "cannot listen for the server's advertisement on UDP port "
                  << corvane::ADVERTISEMENT_PORT << ": " << OneLine(box.text) << "\n";
        } else {
            Say() << "cannot connect: " << OneLine(box.text) << "\n";
        }
        return BoxAnswer::Ok;
    case BoxKind::ConnectFailed:
    case BoxKind::InputError:
    case BoxKind::StartUpFailure:
        return BoxAnswer::Ok;
    }
    return BoxAnswer::Ok;
}

void Bot::StartPollTimer() {
    m_pollDue = m_now + std::chrono::milliseconds(corvane::POLL_TIMER_PERIOD_MS);
}

void Bot::StopPollTimer() {
    m_pollDue.reset();
}

void Bot::StartAdvertisementTimer() {
    m_advertisementDue = m_now + std::chrono::milliseconds(corvane::ADVERTISEMENT_TIMER_PERIOD_MS);
}

void Bot::CloseWindow() {
    // The client would end here, after a game that ended with a result it
    // does not know; the player stays, and goes back to the server.
    if (m_inGame) {
        FinishGame(ResultOfEndOfGame(LastResult()));
    }
    Reopen();
}

void Bot::OnServerHeard(const corvane::ServerAdvertisement& advertisement) {
    Say() << "heard the server '" << corvane::ShowControlCharacters(advertisement.serverName)
          << "' at " << client::Describe({advertisement.serverAddress, advertisement.serverPort})
          << "\n";
}

void Bot::OnConnected(const client::ServerEndpoint& server) {
    Say() << "connected to " << client::Describe(server) << "\n";
    // After a game the core has registered the alias the player had;
    // otherwise the player starts from its first choice.
    if (RegisteredAlias().empty()) {
        m_attempt = 1;
        RegisterCandidate();
    }
}

void Bot::OnConnectFailed(const client::ServerEndpoint& server, int error) {
    Say() << "cannot connect to " << client::Describe(server) << ": " << ErrorText(error) << "\n";
}

void Bot::OnListed(const std::string& alias) {
    m_alias = alias;
    m_refusalWait = FIRST_REFUSAL_WAIT;
    Say() << "in the lobby as '" << corvane::ShowControlCharacters(alias) << "'\n";
}

void Bot::OnRegistrationUnanswered(const client::ServerEndpoint& server) {
    Say() << "the server at " << client::Describe(server) << " did not answer the registration in "
          << REGISTRATION_TIMEOUT.count() << " s; leaving it\n";
}

void Bot::OnGameStarted() {
    m_inGame = true;
    m_opponent = OpponentAlias();
    Say() << "playing '" << corvane::ShowControlCharacters(m_opponent) << "' as "
          << (MyMark() == game::CROSS ? "X" : "0")
          << (IsPlayersMove() ? ", moving first" : ", moving second") << "\n";
}

} // namespace bot
