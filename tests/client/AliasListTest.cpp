#include "AliasList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using client::OtherPlayersInAliasList;
using Entries = std::vector<std::string>;

// One table: the players between the commas, without the own alias in any
// letter case.
TEST(ClientAliasList, NamesEveryOtherPlayerBetweenTheCommas) {
    struct Case {
        const char* aliasList;
        const char* ownAlias;
        Entries others;
    };
    const Case cases[] = {
        {"", "", {}},
        {"", "me", {}},
        {"alice", "", {"alice"}},
        {"carol,Alice,bob", "", {"carol", "Alice", "bob"}},
        // Empty elements name no player, wherever the stray comma stands.
        {"a,,b", "", {"a", "b"}},
        {",a,b", "", {"a", "b"}},
        {"a,", "", {"a"}},
        {",", "", {}},
        {",,,", "me", {}},
        // Blanks belong to the alias; equal entries are separate players.
        {" a,b , ", "", {" a", "b ", " "}},
        {"dup,Dup,dup", "", {"dup", "Dup", "dup"}},
        // The own alias goes, in any letter case.
        {"bob", "Bob", {}},
        {"carol,Alice,bob", "ALICE", {"carol", "bob"}},
        {"ALICE,alice,zed,aLiCe", "Alice", {"zed"}},
        // Only the whole alias counts, blanks included.
        {"Alice ,Alicia,Alic", "alice", {"Alice ", "Alicia", "Alic"}},
        {"abcdefghijklmno", "ABCDEFGHIJKLMNO", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OtherPlayersInAliasList(c.aliasList, c.ownAlias), c.others)
            << "aliasList \"" << c.aliasList << "\", own alias \"" << c.ownAlias << '"';
    }
}
