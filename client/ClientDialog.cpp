/*
 * Connects the client's window to CClientCore, which this class also derives from. Clicks, keys
 * and timer ticks come in here and are passed to the core, and the core shows its state through
 * the hooks in the second half, which translate its fields, items and boxes into control ids.
 * DoDataExchange has to attach the controls before a hook can use them, so it calls StartUp last.
 * A game against the computer takes the same path: the core is given the network and server of
 * computerGame, and a timer of its own moves that game along.
 */
#include "ClientDialog.h"

#include "ClientTemplate.h"
#include "Constants.h"
#include "PosixNetwork.h"
#include "Text.h"

#include <QSettings>
#include <QString>

#include <algorithm>
#include <random>
#include <span>

using namespace client;

namespace {

using Dialog = CDizoverUzivariCLIENT;

// The event table: each button's click by its id. The nine cells are one
// range, handled in OnCommand.
constexpr platform::ClickHandler<Dialog> CLICK_HANDLERS[] = {
    {IDC_DONE, &Dialog::OnDoneClicked},           {IDC_DISCONNECT, &Dialog::OnDisconnect},
    {IDC_REGISTER, &Dialog::OnRegisterAlias},     {IDC_SELECT, &Dialog::OnSelectPlayer},
    {IDC_PLAY_COMPUTER, &Dialog::OnPlayComputer},
};

// Cells are numbered row by row from 0, so 4 is row 1, column 1 of rows and columns 0 to 2.
constexpr int CENTRE_CELL = 4;

// The keypad as the board lies: 7 8 9 the top row, 4 5 6 the middle, 1 2 3
// the bottom. -1 for a key that is no cell.
int CellForKeypadDigit(int digit) {
    if (digit < 1 || digit > 9) {
        return -1;
    }
    // Keypad rows count upwards and board rows downwards, hence the subtraction: 7 gives row 2 - 6
    // / 3 = 0, column 0, cell 0; 3 gives row 2, column 2, cell 8.
    const int row = 2 - (digit - 1) / 3;
    const int column = (digit - 1) % 3;
    return row * 3 + column;
}

// Tells whether Enter in this control should connect to the typed server. The octet edits must
// keep consecutive ids, which the loops over IDC_ADDRESS_FIRST + i rely on too.
bool IsServerField(int id) {
    return (id >= IDC_ADDRESS_FIRST && id < IDC_ADDRESS_FIRST + ADDRESS_OCTETS) || id == IDC_PORT;
}

int ControlOfField(Field field) {
    switch (field) {
    case Field::ConnectionStatus:
        return IDC_CONNECTION_STATUS;
    case Field::ServerName:
        return IDC_SERVER_NAME;
    case Field::Octet1:
        return IDC_ADDRESS_FIRST;
    case Field::Octet2:
        return IDC_ADDRESS_FIRST + 1;
    case Field::Octet3:
        return IDC_ADDRESS_FIRST + 2;
    case Field::Octet4:
        return IDC_ADDRESS_FIRST + 3;
    case Field::Port:
        return IDC_PORT;
    case Field::Alias:
        return IDC_ALIAS;
    case Field::MyToken:
        return IDC_MY_TOKEN;
    case Field::MoveStatus:
        return IDC_MOVE_STATUS;
    case Field::OpponentAlias:
        return IDC_OPPONENT_ALIAS;
    case Field::GameStatus:
        return IDC_GAME_STATUS;
    }
    return IDC_CONNECTION_STATUS;
}

// A value without a case of its own, IDOK among them, counts as Ok.
BoxAnswer AnswerOf(int pressed) {
    switch (pressed) {
    case platform::IDYES:
        return BoxAnswer::Yes;
    case platform::IDNO:
        return BoxAnswer::No;
    case IDPLAYAGAIN:
        return BoxAnswer::PlayAgain;
    case IDRECONNECT:
        return BoxAnswer::Reconnect;
    default:
        return BoxAnswer::Ok;
    }
}

// The button Enter presses in the box: the one the core asks for, or the
// kind's own.
int DefaultButtonOf(const BoxRequest& box) {
    // Without a wish from the core the box falls back to the default of its own kind.
    if (!box.defaultAnswer) {
        return platform::KIND_DEFAULT_BUTTON;
    }
    switch (*box.defaultAnswer) {
    case BoxAnswer::Ok:
        return platform::IDOK;
    case BoxAnswer::Yes:
        return platform::IDYES;
    case BoxAnswer::No:
        return platform::IDNO;
    case BoxAnswer::PlayAgain:
        return IDPLAYAGAIN;
    case BoxAnswer::Reconnect:
        return IDRECONNECT;
    }
    return platform::KIND_DEFAULT_BUTTON;
}

// The setup's network is borrowed, not owned: whoever supplies it must keep it alive for as long
// as the client uses it.
platform::Network& NetworkOf(const ClientSetup& setup) {
    return setup.network != nullptr ? *setup.network : platform::SystemNetwork();
}

// Returned by value, so the result stays usable after the setup it came from has been moved away.
ClockFunction ClockOf(const ClientSetup& setup) {
    return setup.clock ? setup.clock : ClockFunction([] { return Clock::now(); });
}

LocalAddressLookup LookUpOf(const ClientSetup& setup) {
    return setup.lookUpLocalAddress
               ? setup.lookUpLocalAddress
               : LocalAddressLookup([] { return platform::LookUpLocalAddress(); });
}

} // namespace

// Both functions must use the same organisation, application and key, and what Describe writes
// must stay readable by ParseServerAddress. A stored text that does not parse recalls no server.
void UseSettingsForLastServer(ClientSetup& setup) {
    // Kept under the user's configuration, as "server=a.b.c.d:port".
    setup.recallServer = []() -> std::optional<ServerEndpoint> {
        const QSettings settings(QStringLiteral("corvane"), QStringLiteral("client"));
        return ParseServerAddress(
            settings.value(QStringLiteral("server")).toString().toStdString());
    };
    setup.rememberServer = [](const ServerEndpoint& server) {
        QSettings settings(QStringLiteral("corvane"), QStringLiteral("client"));
        settings.setValue(QStringLiteral("server"), QString::fromStdString(Describe(server)));
    };
}

// The order matters: the core is built from setup before setup is moved into m_Setup, and m_Clock
// reads m_Setup because setup has been emptied by then. This needs m_Setup to be declared ahead of
// m_Clock, as members are initialised in the order of their declaration.
CDizoverUzivariCLIENT::CDizoverUzivariCLIENT(ClientSetup setup)
    : ModalDialog(CLIENT_DIALOG_TEMPLATE),
      CClientCore(NetworkOf(setup), ClockOf(setup), LookUpOf(setup)), m_Setup(std::move(setup)),
      m_Clock(ClockOf(m_Setup)) {
    if (m_Setup.server) {
        SetNamedServer(*m_Setup.server);
    }
}

CDizoverUzivariCLIENT::~CDizoverUzivariCLIENT() = default;

// Binds each member to its control by id, then fills the server fields and, if asked, starts the
// computer game. Code that reads or writes a control belongs after the line that attaches it.
void CDizoverUzivariCLIENT::DoDataExchange() {
    m_AliasEdit.Attach(*this, IDC_ALIAS);
    m_PlayerList.Attach(*this, IDC_PLAYER_LIST);
    // Ignoring case puts "bob" before "Carl", where a plain comparison of bytes would put the
    // capital first.
    m_PlayerList.SetOrder([](std::string_view a, std::string_view b) {
        return corvane::CompareIgnoringCase(a, b) < 0;
    });
    for (int i = 0; i < corvane::BOARD_CELLS; ++i) {
        m_Cells[i].Attach(*this, IDC_CELL_FIRST + i);
    }
    m_MyTokenEdit.Attach(*this, IDC_MY_TOKEN);
    m_MoveStatusEdit.Attach(*this, IDC_MOVE_STATUS);
    m_OpponentAliasEdit.Attach(*this, IDC_OPPONENT_ALIAS);
    m_GameStatusEdit.Attach(*this, IDC_GAME_STATUS);
    m_SelectButton.Attach(*this, IDC_SELECT);
    // The edit takes no more than a record can carry, so what the player sees
    // is what registers.
    SetTextLimitBytes(IDC_ALIAS, corvane::MAX_ALIAS_LENGTH);
    for (platform::Control& cell : m_Cells) {
        UseLargeBoldFont(cell.Id());
    }

    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        m_AddressEdits[i].Attach(*this, IDC_ADDRESS_FIRST + i);
    }
    m_PortEdit.Attach(*this, IDC_PORT);
    m_ConnectionStatus.Attach(*this, IDC_CONNECTION_STATUS);
    m_ServerNameEdit.Attach(*this, IDC_SERVER_NAME);
    m_DisconnectButton.Attach(*this, IDC_DISCONNECT);
    m_RegisterButton.Attach(*this, IDC_REGISTER);
    NameFieldsWithoutALabelOfTheirOwn();

    // The server of the command line, or else the last one, fills the fields,
    // so that Enter there connects again.
    if (m_Setup.server) {
        FillServerFields(*m_Setup.server);
    } else if (m_Setup.recallServer) {
        // This only fills in the fields. The server of the command line reaches the core through
        // SetNamedServer in the constructor, while a recalled one waits for the player to press
        // Enter.
        if (const std::optional<ServerEndpoint> last = m_Setup.recallServer()) {
            FillServerFields(*last);
        }
    }
    // Calls StartComputerGame directly, without the checks of OnPlayComputer.
    if (m_Setup.playComputerAtStart) {
        StartComputerGame();
    }
    StartUp();
}

void CDizoverUzivariCLIENT::NameFieldsWithoutALabelOfTheirOwn() {
    // One label stands before the four octets of the address.
    constexpr const char* OCTETS[ADDRESS_OCTETS] = {"first", "second", "third", "fourth"};
    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        NameControl(IDC_ADDRESS_FIRST + i,
                    std::string("Server IP address, ") + OCTETS[i] + " number");
    }
    NameControl(IDC_CONNECTION_STATUS, "Connection status");
    NameControl(IDC_SERVER_NAME, "Server name");
}

// StartComputerGame replaces computerGame without asking, so this refuses while the client is
// connected or already on the local server.
void CDizoverUzivariCLIENT::OnPlayComputer() {
    if (IsConnected() || IsOnLocalServer()) {
        return;
    }
    StartComputerGame();
}

void CDizoverUzivariCLIENT::StartComputerGame() {
    // A seed in the setup fixes the computer's random choices; otherwise each game draws a fresh
    // one.
    const uint32_t seed = m_Setup.computerSeed ? *m_Setup.computerSeed : std::random_device()();
    auto game = std::make_unique<ComputerGame>(m_Setup.computerLevel, seed);
    // The new game stays in a local variable until it has started, so a failure leaves the window
    // and computerGame as they were.
    if (!game->Start(m_Clock())) {
        return;
    }
    // Ownership moves to the member first, because the core goes on using this object's network
    // after the function returns. It must live until OnLocalServerLeft.
    computerGame = std::move(game);
    PlayOnLocalServer(computerGame->Network(), computerGame->Server(),
                      AliasAgainstTheComputer(computerGame->ComputerAlias()),
                      computerGame->ComputerAlias());
    SetTimer(COMPUTER_TIMER, COMPUTER_TIMER_PERIOD_MS);
}

// The typed alias is cut to the length of the wire first, so the checks see exactly what would be
// sent. An empty alias, a forbidden character or the computer's own name gives "Player"; against a
// computer called "Bot", typing "bot" does so too.
std::string CDizoverUzivariCLIENT::AliasAgainstTheComputer(const std::string& computer) const {
    const std::string typed = corvane::CutAliasToWire(m_AliasEdit.GetWindowText());
    if (typed.empty() || corvane::AliasHasForbiddenCharacter(typed) ||
        corvane::AliasesEqualIgnoringCase(typed, computer)) {
        return "Player";
    }
    return typed;
}

// Destroys the network and server lent to the core by StartComputerGame, so nothing may use them
// once this is called. The timer stops first, as its ticks work on the same object.
void CDizoverUzivariCLIENT::OnLocalServerLeft() {
    KillTimer(COMPUTER_TIMER);
    computerGame.reset();
}

void CDizoverUzivariCLIENT::FillServerFields(const ServerEndpoint& server) {
    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        m_AddressEdits[i].SetWindowText(std::to_string(server.address[i]));
    }
    m_PortEdit.SetWindowText(std::to_string(server.port));
}

// The question comes only while a game runs, and a No leaves everything as it was. OnDisconnect
// and OnEscape follow the same pattern and differ in what they do after a Yes.
void CDizoverUzivariCLIENT::OnDoneClicked() {
    if (IsGameRunning() && !ConfirmLeavingGame()) {
        return;
    }
    OnDone();
}

void CDizoverUzivariCLIENT::OnDisconnect() {
    if (IsGameRunning() && !ConfirmLeavingGame()) {
        return;
    }
    CClientCore::OnDisconnect();
}

void CDizoverUzivariCLIENT::OnEscape() {
    if (IsGameRunning() && !ConfirmLeavingGame()) {
        return;
    }
    ModalDialog::OnCancel();
}

void CDizoverUzivariCLIENT::OnTimer(unsigned timerId) {
    if (timerId == COMPUTER_TIMER) {
        // A tick that arrives when no computer game exists does nothing, and it is not passed on
        // to the core either.
        if (computerGame) {
            computerGame->Advance(m_Clock());
        }
        return;
    }
    CClientCore::OnTimer(timerId);
}

void CDizoverUzivariCLIENT::OnCommand(int controlId) {
    // The offset from the first cell's id is the cell number: IDC_CELL_FIRST + 4 is cell 4. Other
    // ids are looked up in CLICK_HANDLERS.
    if (controlId >= IDC_CELL_FIRST && controlId < IDC_CELL_FIRST + corvane::BOARD_CELLS) {
        OnCellClicked(controlId - IDC_CELL_FIRST);
        return;
    }
    platform::DispatchClick<Dialog>(std::span(CLICK_HANDLERS), *this, controlId);
}

void CDizoverUzivariCLIENT::OnEnterKey() {
    // Once connected, Enter in a server field does what it does elsewhere in the dialog, so it
    // cannot start a second connection.
    if (IsServerField(FocusedControlId()) && !IsConnected()) {
        OnConnectToTypedServer();
        return;
    }
    ModalDialog::OnEnterKey();
}

// The texts go to the core just as typed; nothing is checked here.
void CDizoverUzivariCLIENT::OnConnectToTypedServer() {
    std::string octets[ADDRESS_OCTETS];
    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        octets[i] = m_AddressEdits[i].GetWindowText();
    }
    ConnectToTypedServer(octets, m_PortEdit.GetWindowText());
}

bool CDizoverUzivariCLIENT::ConfirmLeavingGame() {
    // Polling waits while the player decides, so the game cannot end behind
    // the question.
    const bool polling = IsTimerRunning(corvane::POLL_TIMER);
    // Whether the timer was running has to be read before this line. Only polling stops; the timer
    // of a computer game is left alone.
    StopPollTimer();
    const int answer =
        MessageBox("Leave the game against " + corvane::ShowControlCharacters(OpponentAlias()) +
                       "? It ends the game for both of you.",
                   CLIENT_CAPTION, platform::BoxButtons::YesNo);
    // After a Yes polling stays stopped, since the caller goes on to leave the game.
    if (answer == platform::IDYES) {
        return true;
    }
    // Polling resumes only if it was running before, and not if the dialog ended while the box was
    // open.
    if (polling && !IsEnded()) {
        StartPollTimer();
    }
    return false;
}

bool CDizoverUzivariCLIENT::OnKeypadDigit(int digit) {
    const int cell = CellForKeypadDigit(digit);
    // False reports that the digit was not used, either because it is no cell or because that cell
    // cannot be played now.
    if (cell < 0 || !IsCellPlayable(cell)) {
        return false;
    }
    OnCellClicked(cell);
    return true;
}

bool CDizoverUzivariCLIENT::OnNavigationKey(platform::NavigationKey key) {
    if (!IsGameRunning()) {
        return false;
    }
    // The cursor moves as a row and a column, so it stops at the edges and does not wrap. From
    // cell 5 (row 1, column 2) Right stays on 5 and Down goes to 8.
    int row = m_CursorCell / 3;
    int column = m_CursorCell % 3;
    switch (key) {
    case platform::NavigationKey::Left:
        column = std::max(0, column - 1);
        break;
    case platform::NavigationKey::Right:
        column = std::min(2, column + 1);
        break;
    case platform::NavigationKey::Up:
        row = std::max(0, row - 1);
        break;
    case platform::NavigationKey::Down:
        row = std::min(2, row + 1);
        break;
    case platform::NavigationKey::Space:
        // Space plays the cell, and never presses a button during a game.
        OnCellClicked(m_CursorCell);
        return true;
    }
    m_CursorCell = row * 3 + column;
    ShowBoard();
    // Must follow ShowBoard: a cell reports itself focused when its cursor highlight is set, so an
    // earlier report would name a cell not yet highlighted.
    ReportCellAsFocus(ControlWidget(IDC_CELL_FIRST + m_CursorCell));
    return true;
}

// --- The hooks.

void CDizoverUzivariCLIENT::ShowText(Field field, std::string_view text) {
    SetDlgItemText(ControlOfField(field), text);
    // Whose move it is, and where the connection stands, are told to those
    // who cannot see the fields change; each move's status anew, the
    // connection's when it changes.
    if (text.empty()) {
        // Clearing a field is silent and leaves m_AnnouncedStatus alone, so a connection status
        // that is cleared and then shown again unchanged is not announced twice.
        return;
    }
    if (field == Field::MoveStatus) {
        Announce(text);
    } else if (field == Field::ConnectionStatus && text != m_AnnouncedStatus) {
        m_AnnouncedStatus = std::string(text);
        Announce(text);
    }
}

int CDizoverUzivariCLIENT::ControlOf(Item item) const {
    switch (item) {
    // One id stands for the whole group here. EnableItem and FocusOn handle ServerFields
    // themselves before they would ask for it.
    case Item::ServerFields:
        return IDC_PORT;
    case Item::Disconnect:
        return IDC_DISCONNECT;
    case Item::Alias:
        return IDC_ALIAS;
    case Item::Register:
        return IDC_REGISTER;
    case Item::PlayerList:
        return IDC_PLAYER_LIST;
    case Item::Select:
        return IDC_SELECT;
    case Item::PlayComputer:
        return IDC_PLAY_COMPUTER;
    }
    return IDC_DONE;
}

void CDizoverUzivariCLIENT::EnableItem(Item item, bool enable) {
    // The group is the port and the octet edits, which are switched together.
    if (item == Item::ServerFields) {
        m_PortEdit.EnableWindow(enable);
        for (platform::Control& edit : m_AddressEdits) {
            edit.EnableWindow(enable);
        }
        return;
    }
    EnableDlgItem(ControlOf(item), enable);
}

void CDizoverUzivariCLIENT::FocusOn(Item item) {
    // For the server fields the focus goes to the first octet, where typing an address begins, not
    // to the port that ControlOf names.
    SetFocusTo(item == Item::ServerFields ? IDC_ADDRESS_FIRST : ControlOf(item));
}

// Rebuilds the list from nothing, so an earlier highlight is lost and the first row is
// highlighted. The list has its own order, so a row number is no index into players;
// HighlightedPlayer therefore returns the row's text.
void CDizoverUzivariCLIENT::ShowPlayers(const std::vector<std::string>& players) {
    while (m_PlayerList.GetCount() > 0) {
        m_PlayerList.DeleteString(0);
    }
    for (const std::string& player : players) {
        m_PlayerList.AddString(player);
    }
    m_PlayerList.SetCurSel(0);
}

std::optional<std::string> CDizoverUzivariCLIENT::HighlightedPlayer() const {
    const int selected = m_PlayerList.GetCurSel();
    // A negative selection means that no row is highlighted.
    if (selected < 0) {
        return std::nullopt;
    }
    return m_PlayerList.GetText(selected);
}

std::string CDizoverUzivariCLIENT::AliasText() const {
    return m_AliasEdit.GetWindowText();
}

// Redraws the nine cells from the core's state, so it can be called after any change. It is also
// where a changed m_CursorCell becomes visible.
void CDizoverUzivariCLIENT::ShowBoard() {
    // The cursor belongs to a game being played; a new one starts it in the
    // centre.
    const bool playing = CurrentGame() == GameState::Playing;
    // When a game is over but still shown, the cursor highlight goes while m_CursorCell keeps its
    // place; the return to the centre waits until there is no game.
    if (CurrentGame() == GameState::NoGame) {
        m_CursorCell = CENTRE_CELL;
    }
    const std::optional<game::Line>& line = DecidingLine();
    for (int cell = 0; cell < corvane::BOARD_CELLS; ++cell) {
        platform::Control& button = m_Cells[static_cast<std::size_t>(cell)];
        const std::string_view mark = CellText(cell);
        // Text is written only where it differs, so redrawing for a cursor move leaves the marks
        // untouched.
        if (button.GetWindowText() != mark) {
            button.SetWindowText(mark);
        }
        button.EnableWindow(IsCellPlayable(cell));
        NameCell(cell, mark);
        SetCellHighlight(button.Id(), client::CellHighlight::Cursor,
                         playing && cell == m_CursorCell);
        // With no deciding line this is false for every cell, which also clears the highlight of
        // an earlier game.
        SetCellHighlight(button.Id(), client::CellHighlight::Line,
                         line && std::find(line->begin(), line->end(), cell) != line->end());
    }
}

// Rows and columns are spoken from 1: cell 7 is row 7 / 3 + 1 = 3, column 7 % 3 + 1 = 2, so while
// free it is "Row 3, column 2: empty".
void CDizoverUzivariCLIENT::NameCell(int cell, std::string_view mark) {
    // Read out as "Row 1, column 2: X"; named again only when it changes, so
    // that a tool hears of each change once.
    std::string name = "Row " + std::to_string(cell / 3 + 1) + ", column " +
                       std::to_string(cell % 3 + 1) + ": " +
                       (mark.empty() ? std::string("empty") : std::string(mark));
    std::string& named = m_CellNames[static_cast<std::size_t>(cell)];
    // The built name is never empty, so a cell whose stored name is still empty gets its name on
    // the first call.
    if (named != name) {
        NameControl(IDC_CELL_FIRST + cell, name);
        named = std::move(name);
    }
}

void CDizoverUzivariCLIENT::AlertPlayersMove() {
    AlertIfInactive();
}

BoxAnswer CDizoverUzivariCLIENT::ShowMessageBox(const BoxRequest& box) {
    // Announced before the box opens, because MessageBox returns only with the player's answer.
    if (box.kind == BoxKind::GameOver) {
        Announce(box.text);
    }
    switch (box.buttons) {
    case BoxButtons::Ok:
        // The one kind that leaves the switch. With a single button there is no default to choose,
        // so the call at the end passes none.
        break;
    case BoxButtons::YesNo:
        return AnswerOf(
            MessageBox(box.text, box.caption, platform::BoxButtons::YesNo, DefaultButtonOf(box)));
    case BoxButtons::OkPlayAgain:
        return AnswerOf(MessageBox(box.text, box.caption,
                                   platform::OwnButton{"Play Again", IDPLAYAGAIN},
                                   DefaultButtonOf(box)));
    case BoxButtons::OkReconnect:
        return AnswerOf(MessageBox(box.text, box.caption,
                                   platform::OwnButton{"Reconnect", IDRECONNECT},
                                   DefaultButtonOf(box)));
    }
    return AnswerOf(MessageBox(box.text, box.caption, platform::BoxButtons::Ok));
}

void CDizoverUzivariCLIENT::StartPollTimer() {
    // StopPollTimer kills the timer by the id kept here, so each start must store it.
    m_PollTimerId = SetTimer(corvane::POLL_TIMER, corvane::POLL_TIMER_PERIOD_MS);
}

void CDizoverUzivariCLIENT::StopPollTimer() {
    KillTimer(m_PollTimerId);
}

void CDizoverUzivariCLIENT::StartAdvertisementTimer() {
    m_AdvertisementTimerId =
        SetTimer(corvane::ADVERTISEMENT_TIMER, corvane::ADVERTISEMENT_TIMER_PERIOD_MS);
}

void CDizoverUzivariCLIENT::CloseWindow() {
    // Goes straight to the base class and not through OnEscape, so the player is not asked about
    // leaving a game.
    ModalDialog::OnCancel();
}

void CDizoverUzivariCLIENT::OnConnected(const ServerEndpoint& server) {
    // Without this function in the setup nothing is remembered. What is stored here fills the
    // server fields at a later start.
    if (m_Setup.rememberServer) {
        m_Setup.rememberServer(server);
    }
}

void CDizoverUzivariCLIENT::SetCellHighlight(int id, CellHighlight highlight, bool on) {
    // The id must be that of a board cell: the helper casts the widget to its cell class and
    // asserts that it is one.
    client::SetCellHighlight(ControlWidget(id), highlight, on);
}

bool CDizoverUzivariCLIENT::IsCellHighlighted(int id, CellHighlight highlight) const {
    return client::IsCellHighlighted(ControlWidget(id), highlight);
}
