// The lobby: registering an alias, the list of free players and the choice of
// an opponent.

#include "ClientFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

// The expected boxes hold the text and then the caption, and the tests compare both exactly, so
// rewording a message in the client fails here.
const Box BLANK_ALIAS{"Alias name cannot be blank", "'Noughts and Crosses' Client"};
const Box FORBIDDEN_ALIAS{"Alias name cannot contain a comma or a control character",
                          "'Noughts and Crosses' Client"};
const Box EDGE_BLANK{"Alias name cannot begin or end with a blank", "'Noughts and Crosses' Client"};
const Box ODD_WHITE_SPACE{"Alias name cannot contain white space other than a plain blank",
                          "'Noughts and Crosses' Client"};
const Box INVISIBLE{"Alias name cannot contain an invisible character",
                    "'Noughts and Crosses' Client"};
const Box LEADING_MARK{"Alias name cannot begin with a combining mark",
                       "'Noughts and Crosses' Client"};
const Box NO_PLAYER{"No player selected", "'Noughts and Crosses' Client"};

// A record as the client must send it: zero bytes but for the type and alias.
GameMessageBytes RecordWithAlias(int32_t type, const std::string& alias) {
    // Starts from all zeros, so comparing a whole record also catches stray bytes left in fields
    // the message does not use.
    GameMessageBytes record{};
    // Sets only the lowest byte of the type, so it suits types from 0 to 255 in a field stored low
    // byte first.
    record[0] = static_cast<uint8_t>(type);
    std::copy(alias.begin(), alias.end(), record.begin() + GameMessageLayout::ALIAS);
    return record;
}

// Sends one key press for each UTF-16 unit, so the edit applies its limit while the text grows, as
// it would for a person typing. sendEvent handles each event before returning, so the text can be
// read right afterwards. A character outside the basic plane would arrive as two separate halves;
// the tests use none.
void Type(QWidget* edit, const std::string& text) {
    const QString typed = QString::fromStdString(text);
    for (const QChar c : typed) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &key);
    }
}

} // namespace

using ClientLobby = ClientTest;

TEST_F(ClientLobby, RegistersTheAliasAsOneRecordOfZerosButTypeAndAlias) {
    ScriptedServer server(network);
    ConnectTo(server);
    dialog.SetDlgItemText(IDC_ALIAS, "alice");
    dialog.ClickDlgItem(IDC_REGISTER);
    // No poll comes between the click and this read, so the record must go out during the click
    // itself.
    const auto record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(REGISTER_ALIAS, "alice"));
    // The controls change over as soon as the record is sent, with no answer from the server
    // awaited.
    EXPECT_FALSE(Enabled(IDC_ALIAS));
    EXPECT_FALSE(Enabled(IDC_REGISTER));
    EXPECT_TRUE(Enabled(IDC_PLAYER_LIST));
    EXPECT_TRUE(Enabled(IDC_SELECT));
}

// The limit counts UTF-8 bytes but cuts between characters: 17 one-byte letters keep 15, while
// eight two-byte letters keep seven, which is 14 bytes, rather than 15 with a split letter.
TEST_F(ClientLobby, TheAliasEditTakesNoMoreThanFifteenBytes) {
    ScriptedServer server(network);
    ConnectTo(server);
    struct Case {
        std::string typed;
        std::string kept;
    };
    const Case cases[] = {
        {"abcdefghijklmnopq", "abcdefghijklmno"},
        // Two bytes a letter: the eighth would make 16.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        dialog.SetDlgItemText(IDC_ALIAS, "");
        dialog.SetFocusTo(IDC_ALIAS);
        Type(dialog.ControlWidget(IDC_ALIAS), c.typed);
        EXPECT_EQ(Text(IDC_ALIAS), c.kept);
    }
    dialog.ClickDlgItem(IDC_REGISTER);
    const auto record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(REGISTER_ALIAS, cases[1].kept));
}

TEST_F(ClientLobby, RefusesAnAliasThatCouldNotBeRegistered) {
    ScriptedServer server(network);
    ConnectTo(server);
    struct Case {
        std::string alias;
        Box box;
    };
    // Some aliases break more than one rule, and the expected box shows which one wins. Three
    // blanks get EDGE_BLANK, not BLANK_ALIAS, which is left to the empty text. The bytes C2 A0 get
    // EDGE_BLANK at the end of the alias but ODD_WHITE_SPACE inside it. The last alias is split
    // into two literals because the a of ann is a hex digit and would otherwise join the escape
    // before it.
    const Case cases[] = {
        {"", BLANK_ALIAS},
        {"a,b", FORBIDDEN_ALIAS},
        {",", FORBIDDEN_ALIAS},
        {"tab\there", FORBIDDEN_ALIAS},
        {"bell\x07", FORBIDDEN_ALIAS},
        {"del\x7F", FORBIDDEN_ALIAS},
        {"   ", EDGE_BLANK},
        {" ann", EDGE_BLANK},
        {"ann\xC2\xA0", EDGE_BLANK},
        {"a\xC2\xA0nn", ODD_WHITE_SPACE},
        {"ann\xE3\x85\xA4", INVISIBLE},
        {"ann\xE2\xA0\x80", INVISIBLE},
        {"\xCC\xA3"
         "ann",
         LEADING_MARK},
    };
    for (const Case& c : cases) {
        // The recorder keeps adding boxes, so it is emptied for each case to leave just the one
        // from this click.
        recorder->boxes.clear();
        dialog.SetDlgItemText(IDC_ALIAS, c.alias);
        ASSERT_EQ(Text(IDC_ALIAS), c.alias);
        dialog.ClickDlgItem(IDC_REGISTER);
        EXPECT_EQ(Boxes(), std::vector<Box>{c.box}) << '"' << c.alias << '"';
        EXPECT_TRUE(Enabled(IDC_REGISTER));
        EXPECT_TRUE(Enabled(IDC_ALIAS));
        EXPECT_FALSE(Enabled(IDC_SELECT));
    }
    // One check after the loop covers all the cases, because whatever they sent would still be
    // waiting to be collected.
    EXPECT_TRUE(server.ReceivesNothing()) << "nothing is sent";

    // A blank between words is an alias like any other.
    dialog.SetDlgItemText(IDC_ALIAS, "Ann Lee");
    dialog.ClickDlgItem(IDC_REGISTER);
    const auto record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(REGISTER_ALIAS, "Ann Lee"));
}

// Alice is left out because it matches the registered ALICE in another letter case. Sorting by
// byte value would put Dave before bob, as capitals come first; ignoring case puts it last.
TEST_F(ClientLobby, ShowsTheOtherPlayersSortedIgnoringCaseAndHighlightsTheFirst) {
    ScriptedServer server(network);
    RegisterWith(server, "ALICE");
    DeliverPlayers(server, "carol,Alice,bob,Dave");
    EXPECT_EQ(PlayerList(), (std::vector<std::string>{"bob", "carol", "Dave"}));
    EXPECT_EQ(dialog.ListGetCurSel(IDC_PLAYER_LIST), 0);

    dialog.ClickDlgItem(IDC_SELECT);
    auto record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(CHOOSE_OPPONENT, "bob"));

    // bob never answered: the player chooses again.
    clock.Advance(CClientCore::CHOICE_ANSWER_TIMEOUT);
    // Index 2 counts in the sorted list, where it is Dave; in the order the server sent it would
    // be bob.
    dialog.ListSetCurSel(IDC_PLAYER_LIST, 2);
    dialog.ClickDlgItem(IDC_SELECT);
    record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(CHOOSE_OPPONENT, "Dave"));
    EXPECT_TRUE(Enabled(IDC_SELECT)) << "the player stays in the lobby until the game starts";

    // Each list replaces the last, and the highlight goes back to the top.
    DeliverPlayers(server, "zed,,yan");
    EXPECT_EQ(PlayerList(), (std::vector<std::string>{"yan", "zed"}));
    EXPECT_EQ(dialog.ListGetCurSel(IDC_PLAYER_LIST), 0);
}

TEST_F(ClientLobby, WithNoOtherPlayerHighlightsNothingAndSaysSoOnSelect) {
    ScriptedServer server(network);
    RegisterWith(server, "Bob");
    // Each of these leaves nobody to show: the client's own alias in lower case, an empty list,
    // and two empty entries around a comma. Delivering carol first means the list really has to be
    // emptied each time.
    for (const char* aliasList : {"bob", "", ","}) {
        DeliverPlayers(server, "carol");
        DeliverPlayers(server, aliasList);
        EXPECT_EQ(PlayerList(), std::vector<std::string>{}) << '"' << aliasList << '"';
        EXPECT_EQ(dialog.ListGetCurSel(IDC_PLAYER_LIST), -1);
    }
    dialog.ClickDlgItem(IDC_SELECT);
    EXPECT_EQ(Boxes(), std::vector<Box>{NO_PLAYER});
    EXPECT_TRUE(server.ReceivesNothing());
}

TEST_F(ClientLobby, ComparesTheListWithTheAliasAsItWasRegistered) {
    ScriptedServer server(network);
    ConnectTo(server);
    // Until this client registers, a player of the typed name is someone else.
    dialog.SetDlgItemText(IDC_ALIAS, "me");
    DeliverPlayers(server, "me,bob");
    EXPECT_EQ(PlayerList(), (std::vector<std::string>{"bob", "me"}));

    dialog.ClickDlgItem(IDC_REGISTER);
    ASSERT_TRUE(server.Receive());
    DeliverPlayers(server, "ME,bob");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"bob"});
}

// The entry has 20 bytes but an alias goes out with at most 15, so the letters from p to t are
// left off.
TEST_F(ClientLobby, ChoosesAnOverlongEntryByItsFirstFifteenBytes) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "abcdefghijklmnopqrst");
    dialog.ClickDlgItem(IDC_SELECT);
    const auto record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(CHOOSE_OPPONENT, "abcdefghijklmno"));
}

TEST_F(ClientLobby, ARefusedAliasIsToldAndTheClientReturnsToChoosingOne) {
    ScriptedServer server(network);
    RegisterWith(server, "ann");
    DeliverPlayers(server, "ann,bob");
    ASSERT_EQ(PlayerList(), std::vector<std::string>{"bob"});

    GameMessage refusal;
    refusal.messageType = REGISTER_ALIAS;
    refusal.alias = "ann";
    Deliver(server, refusal);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"The server refused the alias 'ann'. It is taken or not "
                                          "allowed; choose another.",
                                          "'Noughts and Crosses' Client"}}));
    // Registering swaps 1069 and 1070 for 1071 and 1072, as the end of this test shows; the
    // refusal swaps them back.
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1069, 1070})) << "Connected again";
    EXPECT_EQ(Text(IDC_ALIAS), "ann");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{});
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));

    // No alias is remembered: a list naming "ann" is someone else's.
    DeliverPlayers(server, "ann,bob");
    EXPECT_EQ(PlayerList(), (std::vector<std::string>{"ann", "bob"}));

    // Another alias registers as the first one did.
    dialog.SetDlgItemText(IDC_ALIAS, "anna");
    dialog.ClickDlgItem(IDC_REGISTER);
    const auto record = server.Receive();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordWithAlias(REGISTER_ALIAS, "anna"));
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1071, 1072}));
}

TEST_F(ClientLobby, TakesARefusalOnlyOfTheAliasItRegisteredInAnyLetterCase) {
    ScriptedServer server(network);
    RegisterWith(server, "ann");
    GameMessage refusal;
    refusal.messageType = REGISTER_ALIAS;
    // A refusal of another alias, a stale one or a forged one, is about no
    // registration of this connection.
    for (const char* other : {"bob", "an", "ann ", "a\r\nb\x7F", ""}) {
        refusal.alias = other;
        Deliver(server, refusal);
        EXPECT_TRUE(Boxes().empty()) << '"' << other << '"';
        EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1071, 1072}));
    }
    refusal.alias = "ANN";
    Deliver(server, refusal);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"The server refused the alias 'ANN'. It is taken or not "
                                          "allowed; choose another.",
                                          "'Noughts and Crosses' Client"}}));
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1069, 1070}));
}

TEST_F(ClientLobby, IgnoresARefusalWhileAGameRuns) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    GameMessage refusal;
    refusal.messageType = REGISTER_ALIAS;
    refusal.alias = "me";
    // The running game outranks the refusal: no box appears, the status stays, and cell 0 can
    // still be played.
    Deliver(server, refusal);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Text(IDC_GAME_STATUS), "Game In Progress");
    EXPECT_FALSE(Enabled(IDC_ALIAS));
    EXPECT_TRUE(Enabled(CellId(0)));
}
