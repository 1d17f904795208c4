// The client's own dialog, run the way its application runs it (offscreen),
// with a player that uses it as a person would: it types an alias, presses
// "Register Alias with Server", highlights its opponent and presses "Select
// Highlighted Player" (the chooser of the pair does), and clicks cells when
// the dialog says "Your Move". It keeps, in memory, the time of every poll
// tick, of every click on a cell, and of every opponent's mark it sees
// appear, and writes them to its log when the dialog ends after the game.
//
//   corvane_bench_client_player --alias A --opponent B [--choose]
//       --game C,C,... --think-max-ms T --log FILE [--stop-after-ms S]
//
// The player clicks after a think time drawn uniformly from [0, T) ms, so
// its clicks land evenly over the server's poll cycle. It plays the cells of
// the game in the listed order, whoever moves first. With --stop-after-ms
// it closes its dialog after S ms if the game has not ended by then, and
// still writes its log.

#include "Application.h"
#include "BenchClock.h"
#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "Constants.h"
#include "Dialog.h"
#include "PrivateNetwork.h"
#include "ProcessProbe.h"

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Script {
    std::string alias;
    std::string opponent;
    bool chooser = false;
    std::vector<int> game;
    int thinkMaxMs = 100;
    int stopAfterMs = 0; // 0: play until the game ends
    std::string log;
};

struct Event {
    const char* kind; // "poll", "click", "mark"
    int cell;
    int64_t ns;
};

class PlayedClientDialog : public CDizoverUzivariCLIENT {
public:
    explicit PlayedClientDialog(const Script& script)
        : m_script(script), m_random(std::random_device{}()) {
        m_events.reserve(4096);
    }

    void OnTimer(unsigned timerId) override {
        if (timerId == corvane::POLL_TIMER) {
            m_events.push_back({"poll", -1, bench::NowNs()});
        }
        CDizoverUzivariCLIENT::OnTimer(timerId);
        if (timerId == corvane::POLL_TIMER) {
            NoteOpponentMarks(bench::NowNs());
        }
        if (!IsEnded()) {
            Play();
        }
    }

    // A poll may bring the last move and the end of the game together: the
    // last mark is on the board when the box opens, and gone once it is
    // answered.
    void NoteMarksBeforeABox() { NoteOpponentMarks(bench::NowNs()); }

    void WriteLog(const std::vector<std::string>& boxes) const {
        std::ofstream out(m_script.log);
        for (const Event& event : m_events) {
            out << event.kind << " " << event.cell << " " << event.ns << "\n";
        }
        for (const std::string& box : boxes) {
            out << "box " << box << "\n";
        }
        const auto memory = bench::ReadMemory(::getpid());
        out << "peak_rss " << (memory ? memory->peakResidentBytes : 0) << "\n";
    }

private:
    std::string CellText(int cell) const { return GetDlgItemText(client::IDC_CELL_FIRST + cell); }

    std::string OpponentMark() const {
        const std::string mine = GetDlgItemText(client::IDC_MY_TOKEN);
        return mine == "X" ? "0" : mine == "0" ? "X" : "";
    }

    void NoteOpponentMarks(int64_t now) {
        const std::string mark = OpponentMark();
        if (mark.empty()) {
            return;
        }
        for (int cell = 0; cell < corvane::BOARD_CELLS; ++cell) {
            if (!m_seen[static_cast<std::size_t>(cell)] && CellText(cell) == mark) {
                m_seen[static_cast<std::size_t>(cell)] = true;
                m_events.push_back({"mark", cell, now});
            }
        }
    }

    void Play() {
        if (!m_registered && IsDlgItemEnabled(client::IDC_REGISTER)) {
            SetDlgItemText(client::IDC_ALIAS, m_script.alias);
            ClickDlgItem(client::IDC_REGISTER);
            m_registered = true;
            return;
        }
        const bool inGame = GetDlgItemText(client::IDC_GAME_STATUS) == "Game In Progress";
        if (m_script.chooser && m_registered && !inGame &&
            (m_choseNs == 0 || bench::NowNs() - m_choseNs > 1000 * bench::MS)) {
            for (int i = 0; i < ListGetCount(client::IDC_PLAYER_LIST); ++i) {
                if (ListGetText(client::IDC_PLAYER_LIST, i) == m_script.opponent) {
                    ListSetCurSel(client::IDC_PLAYER_LIST, i);
                    ClickDlgItem(client::IDC_SELECT);
                    m_choseNs = bench::NowNs();
                    break;
                }
            }
        }
        if (inGame && !m_clickPending && GetDlgItemText(client::IDC_MOVE_STATUS) == "Your Move") {
            const int cell = NextCell();
            if (cell < 0) {
                return;
            }
            m_clickPending = true;
            std::uniform_int_distribution<int> think(0, m_script.thinkMaxMs - 1);
            QTimer::singleShot(think(m_random), Qt::PreciseTimer, [this, cell] {
                m_clickPending = false;
                m_events.push_back({"click", cell, bench::NowNs()});
                ClickDlgItem(client::IDC_CELL_FIRST + cell);
            });
        }
    }

    // The first cell of the game that the board does not show yet.
    int NextCell() const {
        for (const int cell : m_script.game) {
            if (CellText(cell).empty()) {
                return cell;
            }
        }
        return -1;
    }

    const Script& m_script;
    std::mt19937 m_random;
    std::vector<Event> m_events;
    std::array<bool, corvane::BOARD_CELLS> m_seen{};
    bool m_registered = false;
    int64_t m_choseNs = 0;
    bool m_clickPending = false;
};

std::vector<int> ParseCells(const std::string& text) {
    std::vector<int> cells;
    std::istringstream in(text);
    std::string cell;
    while (std::getline(in, cell, ',')) {
        cells.push_back(std::stoi(cell));
    }
    return cells;
}

} // namespace

int main(int argc, char** argv) {
    Script script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--alias") {
            script.alias = value;
        } else if (arg == "--opponent") {
            script.opponent = value;
        } else if (arg == "--choose") {
            script.chooser = true;
            continue;
        } else if (arg == "--game") {
            script.game = ParseCells(value);
        } else if (arg == "--think-max-ms") {
            script.thinkMaxMs = std::max(1, std::stoi(value));
        } else if (arg == "--stop-after-ms") {
            script.stopAfterMs = std::stoi(value);
        } else if (arg == "--log") {
            script.log = value;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
        ++i;
    }
    if (script.alias.empty() || script.opponent.empty() || script.game.empty() ||
        script.log.empty()) {
        std::fprintf(stderr,
                     "usage: %s --alias A --opponent B [--choose] --game C,C,... "
                     "--think-max-ms T --log FILE\n",
                     argv[0]);
        return 2;
    }
    bench::RequirePrivateNetwork();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ChooseEventLoop();
    QApplication application(argc, argv);
    platform::InitCommonControls();
    platform::InitSocketLibrary();
    platform::InitComponentLibrary();

    // A box is answered at once, as a player who reads it would, only faster.
    std::vector<std::string> boxes;
    PlayedClientDialog dialog(script);
    platform::SetMessageBoxHook([&boxes, &dialog](const platform::MessageBoxRequest& box) {
        dialog.NoteMarksBeforeABox();
        boxes.push_back(box.caption + ": " + box.text);
        return platform::IDOK;
    });
    if (script.stopAfterMs > 0) {
        QTimer::singleShot(script.stopAfterMs, [&dialog] { dialog.EndDialog(platform::IDCANCEL); });
    }
    dialog.DoModal();
    dialog.WriteLog(boxes);
    return 0;
}
