#pragma once

// The client's one dialog: the window over the client core. The core holds
// the session and every rule; the dialog adds the controls, the window
// timers, the keys and the board's cursor, and shows what the core reports.

#include "BoardCell.h"
#include "ClientCore.h"
#include "ComputerGame.h"
#include "Dialog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the dialog is built on; every part has the program's own default.
struct ClientSetup {
    platform::Network* network = nullptr;          // the real network unless given
    client::ClockFunction clock;                   // the steady clock unless given
    client::LocalAddressLookup lookUpLocalAddress; // the system's lookup unless given
    // Where the last server connected to is kept between runs; nothing is
    // kept unless both are given.
    std::function<std::optional<client::ServerEndpoint>()> recallServer;
    std::function<void(const client::ServerEndpoint&)> rememberServer;
    // --server: connect there without waiting for an advertisement.
    std::optional<client::ServerEndpoint> server;
    // --computer: play the computer at once, with no network.
    bool playComputerAtStart = false;
    // The level "Play the Computer" plays.
    game::Level computerLevel = game::Level::Casual;
    // Draws the first mover and the computer's chances; a fresh seed each
    // game unless given.
    std::optional<uint32_t> computerSeed;
};

// The window timer that drives a game against the computer: its server and
// its player.
constexpr unsigned COMPUTER_TIMER = 3;
constexpr unsigned COMPUTER_TIMER_PERIOD_MS = 50;

// Holds a game against the computer. The dialog has it as a base that comes
// before the core, so that it outlives the core, whose connection may be on
// the game's network.
struct ComputerGameHolder {
    std::unique_ptr<client::ComputerGame> computerGame;
};

// The last server kept in the user's settings, for the program itself.
void UseSettingsForLastServer(ClientSetup& setup);

class CDizoverUzivariCLIENT : public platform::ModalDialog,
                              private ComputerGameHolder,
                              public client::CClientCore {
public:
    explicit CDizoverUzivariCLIENT(ClientSetup setup = {});
    ~CDizoverUzivariCLIENT() override;

    void DoDataExchange() override;
    void OnTimer(unsigned timerId) override;
    void OnCommand(int controlId) override;
    // "Done" as the player presses it, and Escape or the close button: while
    // a game runs, each asks before it ends the game for both players.
    void OnDoneClicked();
    void OnEscape() override;
    // Enter in the server's address or port connects there.
    void OnEnterKey() override;
    void OnConnectToTypedServer();
    bool OnKeypadDigit(int digit) override;
    // While a game runs, the arrow keys move the board's cursor and Space
    // plays the cell under it.
    bool OnNavigationKey(platform::NavigationKey key) override;
    // The board cells' highlights, as the window shows them.
    void SetCellHighlight(int id, client::CellHighlight highlight, bool on);
    bool IsCellHighlighted(int id, client::CellHighlight highlight) const;

    // "Disconnect" as the player presses it: while a game runs, it asks as
    // "Done" does before it ends the game for both players.
    void OnDisconnect();
    // The click handlers of the core's operations, under their own names, so
    // that the event table holds handlers of the dialog itself.
    void OnRegisterAlias() { CClientCore::OnRegisterAlias(); }
    void OnSelectPlayer() { CClientCore::OnSelectPlayer(); }
    // "Play the Computer": a game in this window, with no network.
    void OnPlayComputer();

    // The game against the computer while one is played, for tests.
    const client::ComputerGame* ComputerOpponent() const { return computerGame.get(); }

private:
    // What the core reports, shown in the window.
    void ShowText(client::Field field, std::string_view text) override;
    void EnableItem(client::Item item, bool enable) override;
    void FocusOn(client::Item item) override;
    void ShowPlayers(const std::vector<std::string>& players) override;
    std::optional<std::string> HighlightedPlayer() const override;
    std::string AliasText() const override;
    void ShowBoard() override;
    void AlertPlayersMove() override;
    client::BoxAnswer ShowMessageBox(const client::BoxRequest& box) override;
    void StartPollTimer() override;
    void StopPollTimer() override;
    void StartAdvertisementTimer() override;
    void CloseWindow() override;
    void OnConnected(const client::ServerEndpoint& server) override;
    void OnLocalServerLeft() override;

    void StartComputerGame();
    // The alias the player plays the computer under: the one typed, when
    // the server would take it.
    std::string AliasAgainstTheComputer(const std::string& computer) const;

    bool ConfirmLeavingGame();
    void NameFieldsWithoutALabelOfTheirOwn();
    void NameCell(int cell, std::string_view mark);
    void FillServerFields(const client::ServerEndpoint& server);
    int ControlOf(client::Item item) const;

    platform::ListBoxControl m_PlayerList;
    std::array<platform::Control, 4> m_AddressEdits;
    platform::Control m_PortEdit;
    platform::Control m_AliasEdit;
    platform::Control m_MyTokenEdit;
    platform::Control m_MoveStatusEdit;
    platform::Control m_OpponentAliasEdit;
    platform::Control m_GameStatusEdit;
    platform::Control m_DisconnectButton;
    platform::Control m_RegisterButton;
    platform::Control m_SelectButton;
    std::array<platform::Control, 9> m_Cells;
    platform::Control m_ConnectionStatus;
    platform::Control m_ServerNameEdit;
    unsigned m_PollTimerId = 0;
    unsigned m_AdvertisementTimerId = 0;

    // The cell under the keyboard's cursor while a game runs.
    int m_CursorCell = 4;
    ClientSetup m_Setup;
    client::ClockFunction m_Clock;
    // The names the cells were last given, and the connection's status last
    // announced: the one the window opens with is no news.
    std::array<std::string, 9> m_CellNames;
    std::string m_AnnouncedStatus = "Not connected";
};
