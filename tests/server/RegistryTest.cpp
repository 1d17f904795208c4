// The player registry: aliases and the list of free players that every
// connected client receives.

#include "ServerFixture.h"

#include "Registry.h"
#include "Text.h"

using namespace servertest;
using corvane::GameMessage;

namespace {

class Registry : public EnabledServerTest {};

} // namespace

TEST_F(Registry, ListsRegisteredPlayersInSlotOrderToEveryConnectionRegisteredOrNot) {
    ConnectPeers(4);
    // Collected before anyone registers, so the lists are expected at all four connections,
    // including the ones that have no alias yet.
    const std::vector<TestPeer*> everybody = AllPeers();
    peers[3].Register("Dora");
    Poll();
    ExpectListEverywhere("Dora", everybody);
    // Slot 0 registers after slot 3 and still comes first in the list: the order follows the slot,
    // not the time of registering.
    peers[0].Register("anna");
    Poll();
    ExpectListEverywhere("anna,Dora", everybody);
    peers[1].Register("Bob");
    Poll();
    ExpectListEverywhere("anna,Bob,Dora", everybody);
    EXPECT_EQ(Events().back(), "Alias 'Bob' Registered");
    // Slot 2 never registered: it receives every list and is in none.
}

TEST_F(Registry, TenFullAliasesMakeAListOf159CharactersEndingInTheFieldsLastByte) {
    ConnectPeers(10);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        // Fourteen equal letters and one digit fill an alias to its fifteen characters, e.g.
        // "aaaaaaaaaaaaaa0" for slot 0.
        const std::string alias = std::string(14, static_cast<char>('a' + i)) + std::to_string(i);
        Register(peers[i], alias);
        expected += (i == 0 ? "" : ",") + alias;
    }
    // Ten aliases of 15 characters and nine commas: 150 + 9 = 159.
    ASSERT_EQ(expected.size(), 159u);

    // Registering the same alias again leaves the list as it was but still makes the server send
    // it, so peer 9 gets a complete list to read as raw bytes.
    peers[0].Register(peers[0].Alias());
    Poll();
    const auto bytes = peers[9].NextBytes();
    ASSERT_TRUE(bytes);
    const auto& record = *bytes;
    namespace L = corvane::GameMessageLayout;
    EXPECT_EQ(std::string(record.begin() + L::ALIAS_LIST, record.begin() + L::ALIAS_LIST + 159),
              expected);
    // The byte after the last character must stay NUL, or a reader of the field would run on past
    // the list.
    EXPECT_EQ(record[L::ALIAS_LIST + 159], 0);
    // Apart from the list itself and the message type, the whole record has to be zero. Bytes left
    // over from an earlier message or from uninitialised memory would show up here.
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i >= L::ALIAS_LIST && i < L::ALIAS_LIST + 159) {
            continue;
        }
        EXPECT_EQ(record[i], i == L::MESSAGE_TYPE ? corvane::AVAILABLE_PLAYERS : 0) << "byte " << i;
    }
}

TEST_F(Registry, ARegistrationReplacesTheAliasAndAnEmptyOneTakesThePlayerOffTheList) {
    ConnectPeers(2);
    Register(peers[1], "zed");
    const std::vector<TestPeer*> everybody = AllPeers();
    // The steps build on each other: each alias replaces the one before it in slot 0 while "zed"
    // stays in slot 1. The empty alias counts as a registration too and is logged as "Alias ''
    // Registered", yet it leaves no empty entry or stray comma in the list.
    for (const auto& [alias, list] : std::vector<std::pair<std::string, std::string>>{
             {"old", "old,zed"}, {"new", "new,zed"}, {"", "zed"}, {"again", "again,zed"}}) {
        peers[0].Register(alias);
        Poll();
        EXPECT_EQ(Events().back(), "Alias '" + alias + "' Registered");
        ExpectListEverywhere(list, everybody);
    }
}

TEST_F(Registry, AnAliasFieldWithoutANulGivesItsFirstFifteenCharacters) {
    ConnectPeers(1);
    corvane::GameMessageBytes record{};
    record[0] = corvane::REGISTER_ALIAS;
    // Sixteen letters leave no room for a terminator, so the server has to stop by itself after
    // fifteen: "P" is dropped. The record is filled by hand to get such a field onto the wire.
    const std::string sixteen = "ABCDEFGHIJKLMNOP";
    std::copy(sixteen.begin(), sixteen.end(), record.begin() + corvane::GameMessageLayout::ALIAS);
    peers[0].SendBytes(record);
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'ABCDEFGHIJKLMNO' Registered");
    ExpectListEverywhere("ABCDEFGHIJKLMNO", {&peers[0]});
}

TEST_F(Registry, RefusesAnAliasThatIsTakenOrNotAllowedTellsOnlyItsSenderAndKeepsTheOldOne) {
    ConnectPeers(3);
    RegisterAll({"keep", "Ann", "other"});
    // The alias is what the client sends and what the refusal must echo byte for byte; shown is
    // the form the event list may print, with each character that is not allowed there replaced by
    // "?".
    struct Case {
        const char* why;
        std::string alias;
        std::string shown;
    };
    // The replacement works per character, not per byte: "\r\n" turns into two question marks, the
    // three bytes E2 80 A8 into one. A byte that is not valid UTF-8 also gives one. In the last
    // case fourteen letters and the lead byte C3 make up the fifteen bytes, so the second byte of
    // that character is missing.
    const Case cases[] = {
        {"taken", "Ann", "Ann"},
        {"taken in another letter case", "aNN", "aNN"},
        {"a comma", "a,b", "a,b"},
        {"only a comma", ",", ","},
        {"a tab", "tab\there", "tab?here"},
        {"a line break", "two\r\nlines", "two??lines"},
        {"delete", "del\x7f", "del?"},
        {"an escape sequence", "\x1b[2J", "?[2J"},
        {"a line separator", "a\xE2\x80\xA8z", "a?z"},
        {"a right-to-left override", "\xE2\x80\xAEnnA", "?nnA"},
        {"a noncharacter", "\xEF\xB7\x90x", "?x"},
        {"Latin-1, not UTF-8", "J\xF6rg", "J?rg"},
        {"a character cut by the fifteen-byte limit", "ABCDEFGHIJKLMN\xC3", "ABCDEFGHIJKLMN?"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the counts below cover the answer to this one
        // registration and not the lists sent before it.
        ClearSendLog();
        peers[0].Register(c.alias);
        Poll();
        EXPECT_EQ(Events().back(), "Alias '" + c.shown + "' refused") << c.why;
        const auto refusal = peers[0].Next();
        ASSERT_TRUE(refusal) << c.why;
        EXPECT_EQ(refusal->messageType, corvane::REGISTER_ALIAS) << c.why;
        EXPECT_EQ(refusal->alias, c.alias) << c.why << ": the refusal carries the alias as sent";
        EXPECT_EQ(peers[0].SentRecords().size(), 1u) << c.why;
        EXPECT_TRUE(peers[1].SentRecords().empty() && peers[2].SentRecords().empty())
            << c.why << ": nobody else was sent anything";
        // "keep" is still listed under its old alias.
        peers[2].Register("other");
        // A refusal sends no list, so there is nothing to read peer 0's alias from. Peer 2
        // registers the alias it already holds, which is accepted and sends the current list to
        // everybody.
        Poll();
        ExpectListEverywhere("keep,Ann,other", AllPeers());
    }
}

TEST_F(Registry, APlayerMayRegisterItsOwnAliasAgainInAnotherLetterCase) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    // The holder's own slot does not count as a clash. The same change of letter case from another
    // connection is refused as taken.
    peers[0].Register("ANN");
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'ANN' Registered");
    ExpectListEverywhere("ANN,bob", AllPeers());
    // An alias set free by its holder may be taken by another.
    peers[0].Register("");
    Poll();
    ExpectListEverywhere("bob", AllPeers());
    peers[1].Register("Ann");
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'Ann' Registered");
    // "bob" is gone as well: taking "Ann" replaced slot 1's alias, and slot 0 is still without
    // one.
    ExpectListEverywhere("Ann", AllPeers());
}

TEST_F(Registry, RefusesEveryLookAlikeOfAnAliasInUseAndTakesNamesThatReadOtherwise) {
    ConnectPeers(3);
    RegisterAll({"ann", "Boris", "keep"});
    struct Case {
        const char* what;
        std::string alias;
        bool registered;
    };
    // Most cases imitate "ann", which peer 0 holds. A refusal need not mean a clash, though: the
    // combining mark before "x" resembles no alias in use and is refused all the same. The event
    // and the reply look alike for both reasons; the verdict test further down tells them apart.
    const Case cases[] = {
        {"a trailing no-break space", "ann\xC2\xA0", false},
        {"a leading blank", " ann", false},
        {"a Cyrillic a", "\xD0\xB0nn", false},
        {"full-width letters", "\xEF\xBD\x81\xEF\xBD\x8E\xEF\xBD\x8E", false},
        {"a combining dot below", "ann\xCC\xA3", false},
        {"a Hangul filler", "ann\xE3\x85\xA4", false},
        {"a blank Braille pattern", "ann\xE2\xA0\x80", false},
        {"another letter case", "ANN", false},
        {"a leading combining mark alone", "\xCC\xA3x", false},
        {"an accented name", "Zo\xC3\xAB", true},
        {"a Cyrillic name beside its Latin spelling", "\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81",
         true},
        {"a name with an inner blank", "an n", true},
    };
    for (const Case& c : cases) {
        ClearSendLog();
        // Remembers the end of the event list, so that the comparison below proves exactly one new
        // event for this registration.
        const std::size_t mark = Events().size();
        peers[2].Register(c.alias);
        Poll();
        const std::string shown = corvane::ShowControlCharacters(c.alias);
        EXPECT_EQ(EventsSince(mark),
                  (std::vector<std::string>{"Alias '" + shown +
                                            (c.registered ? "' Registered" : "' refused")}))
            << c.what;
        const auto reply = peers[2].Next();
        ASSERT_TRUE(reply) << c.what;
        if (c.registered) {
            EXPECT_EQ(reply->messageType, corvane::AVAILABLE_PLAYERS) << c.what;
            EXPECT_EQ(reply->aliasList, "ann,Boris," + c.alias) << c.what;
        } else {
            EXPECT_EQ(reply->messageType, corvane::REGISTER_ALIAS) << c.what;
            EXPECT_EQ(reply->alias, c.alias) << c.what << ": the refusal carries the alias as sent";
            EXPECT_TRUE(peers[1].SentRecords().empty()) << c.what << ": nobody else is told";
        }
        // Back to "keep" for the next case; a look-alike of one's own alias
        // is no one else's.
        Register(peers[2], "keep");
    }
    // The lookup by alias keeps its comparison: only letter case is folded.
    peers[1].Choose("\xD0\xB0nn");
    Poll();
    EXPECT_EQ(Events().back(), "ChooseOpponent '\xD0\xB0nn' FAILED");
    EXPECT_EQ(GameCount(), 0);
}

namespace {

using server::AliasVerdict;
using server::ConnectionSet;
using server::Registration;

// The holder is -1 because a broken rule involves no other connection.
Registration Refused(corvane::AliasProblem problem) {
    return {AliasVerdict::Refused, problem, -1};
}
// The alias itself breaks no rule here, so the problem is None and the verdict names the slot that
// holds it.
Registration TakenBy(int holder) {
    return {AliasVerdict::Taken, corvane::AliasProblem::None, holder};
}
// A default-constructed Registration has to mean "accepted". Changing the defaults of that type
// changes what the cases below compare with.
const Registration REGISTERED{};

} // namespace

TEST(RegistryVerdicts, AreValuesThatNameTheRuleOrTheHolderAndChangeNothing) {
    server::Registry registry;
    // Slots 1 and 4 are left out on purpose, so that the lookups have to tell a free slot from an
    // admitted one without an alias.
    for (int c : {0, 2, 3, 5}) {
        registry.Admit(c);
    }
    registry.StoreAlias(2, "ann");
    registry.StoreAlias(5, "Bob");
    registry.StoreAlias(7, "ghost"); // never admitted: stores nothing
    struct Case {
        const char* what;
        int connection;
        std::string alias;
        Registration verdict;
    };
    // The look-alike is "b", a Cyrillic o (D0 BE) and "b". It matches "Bob" in slot 5 only once
    // both letter case and similar letters are folded. The literal is split because a "b" directly
    // after \xBE would be read as another hex digit.
    const Case cases[] = {
        {"a free name", 0, "cat", REGISTERED},
        {"the empty alias", 0, "", REGISTERED},
        {"taken, in another case", 0, "ANN", TakenBy(2)},
        {"taken as a look-alike", 3,
         "b\xD0\xBE"
         "b",
         TakenBy(5)},
        {"one's own alias again", 2, "Ann", REGISTERED},
        {"a name only a free slot held", 0, "ghost", REGISTERED},
        {"a comma", 0, "a,b", Refused(corvane::AliasProblem::Comma)},
        {"a trailing blank", 0, "cat ", Refused(corvane::AliasProblem::EdgeWhiteSpace)},
        {"an invisible character", 0, "c\xE2\xA0\x80t", Refused(corvane::AliasProblem::Invisible)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry.CheckAlias(c.connection, c.alias), c.verdict) << c.what;
    }
    EXPECT_EQ(registry.Alias(0), "") << "checking stores nothing";
    EXPECT_EQ(registry.Alias(7), "");

    registry.StoreAlias(0, "cat");
    EXPECT_EQ(registry.FindConnectionByAlias("CAT"), 0);
    EXPECT_EQ(registry.FindConnectionByAlias("b\xD0\xBE"
                                             "b"),
              -1)
        << "the lookup folds case only";
    // Slot 0 now holds "cat" and slot 1 was never admitted, which leaves slot 3.
    EXPECT_EQ(registry.FindConnectionByAlias(""), 3) << "the lowest admitted and unregistered";
    EXPECT_EQ(registry.AvailablePlayers(ConnectionSet{}), "cat,ann,Bob");
    // The set names the connections to leave out: with bit 2 set, "ann" is missing from the list.
    EXPECT_EQ(registry.AvailablePlayers(ConnectionSet{}.set(2)), "cat,Bob");

    registry.Release(2);
    EXPECT_EQ(registry.Alias(2), "") << "a freed slot forgets its alias";
    EXPECT_EQ(registry.CheckAlias(3, "ann"), REGISTERED) << "and frees it for others";
    // The check for slot 3 just above gave a verdict and stored nothing, so the alias still
    // belongs to nobody.
    EXPECT_EQ(registry.FindConnectionByAlias("ann"), -1);
}
