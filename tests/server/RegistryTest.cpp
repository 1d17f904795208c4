// The player registry: aliases and the list of free players that every
// connected client receives.

#include "ServerFixture.h"

using namespace servertest;
using corvane::GameMessage;

namespace {

class Registry : public EnabledServerTest {};

} // namespace

TEST_F(Registry, ListsRegisteredPlayersInSlotOrderToEveryConnectionRegisteredOrNot) {
    ConnectPeers(4);
    const std::vector<TestPeer*> everybody = AllPeers();
    peers[3].Register("Dora");
    Poll();
    ExpectListEverywhere("Dora", everybody);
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
        const std::string alias = std::string(14, static_cast<char>('a' + i)) + std::to_string(i);
        Register(peers[i], alias);
        expected += (i == 0 ? "" : ",") + alias;
    }
    ASSERT_EQ(expected.size(), corvane::MAX_ALIAS_LIST_LENGTH);

    peers[0].Register(peers[0].Alias());
    Poll();
    const auto bytes = peers[9].NextBytes();
    ASSERT_TRUE(bytes);
    const auto& record = *bytes;
    namespace L = corvane::GameMessageLayout;
    EXPECT_EQ(std::string(record.begin() + L::ALIAS_LIST, record.begin() + L::ALIAS_LIST + 159),
              expected);
    EXPECT_EQ(record[L::ALIAS_LIST + 159], 0);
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
    const std::string sixteen = "ABCDEFGHIJKLMNOP";
    std::copy(sixteen.begin(), sixteen.end(), record.begin() + corvane::GameMessageLayout::ALIAS);
    peers[0].SendBytes(record);
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'ABCDEFGHIJKLMNO' Registered");
    ExpectListEverywhere("ABCDEFGHIJKLMNO", {&peers[0]});
}

TEST_F(Registry, RefusesAnAliasWithACommaOrAControlCharacterAndKeepsTheOldOne) {
    ConnectPeers(2);
    RegisterAll({"keep", "other"});
    struct Case {
        std::string alias;
        std::string shown;
    };
    const Case cases[] = {
        {"a,b", "a,b"},
        {",", ","},
        {"tab\there", "tab?here"},
        {"two\r\nlines", "two??lines"},
        {"del\x7f", "del?"},
        {"\x1b[2J", "?[2J"},
    };
    for (const Case& c : cases) {
        peers[0].Register(c.alias);
        Poll();
        EXPECT_EQ(Events().back(), "Alias '" + c.shown + "' refused");
        // The next list anybody receives is the one the other player's
        // registration brings: none went out for the refusal, and "keep" is
        // still listed.
        peers[1].Register("other");
        Poll();
        ExpectListEverywhere("keep,other", AllPeers());
    }
}
