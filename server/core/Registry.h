#pragma once

// The player registry: which connections are in the table, the alias each
// has registered, the lookup by alias, and the list of free players. It
// holds its own table, one entry per connection index, and answers with
// verdicts; the server core does the sending and the Events lines.

#include "AliasRules.h"
#include "Constants.h"

#include <array>
#include <bitset>
#include <string>
#include <string_view>

namespace server {

// Connections by index, such as those playing a game.
using ConnectionSet = std::bitset<corvane::MAX_CONNECTIONS>;

enum class AliasVerdict {
    Registered,
    Refused, // the alias breaks a rule of its own (AliasProblem)
    Taken,   // another connection's alias reads the same
};

struct Registration {
    AliasVerdict verdict = AliasVerdict::Registered;
    corvane::AliasProblem problem = corvane::AliasProblem::None; // when Refused
    int holder = -1;                                             // when Taken
    bool operator==(const Registration&) const = default;
};

class Registry {
public:
    // A connection accepted into slot connection: in the table, unregistered.
    void Admit(int connection);
    // Its slot freed: out of the table, and its alias forgotten.
    void Release(int connection);
    bool IsAdmitted(int connection) const;

    // Whether the connection may register the alias, changing nothing. The
    // empty alias is nobody's: registering it only takes a player off the
    // list. A player may register its own alias again, in any letter case.
    Registration CheckAlias(int connection, std::string_view alias) const;
    // Replaces the connection's alias; for one CheckAlias let pass.
    void StoreAlias(int connection, std::string_view alias);

    // Empty for a connection that has not registered.
    const std::string& Alias(int connection) const;
    bool IsRegistered(int connection) const;

    // The lowest admitted connection whose alias equals this one, ASCII
    // letters compared without regard to case; -1 for none. The empty alias
    // finds the lowest connection that has not registered.
    int FindConnectionByAlias(std::string_view alias) const;

    // The aliases of the registered connections outside `playing`, in index
    // order, joined by commas.
    std::string AvailablePlayers(const ConnectionSet& playing) const;

private:
    struct Entry {
        bool admitted = false;
        std::string alias;
        std::string reading; // AliasReading of the alias, kept for the look-alike test
    };
    bool IsIndex(int connection) const;

    std::array<Entry, corvane::MAX_CONNECTIONS> m_Entries;
};

} // namespace server
