#pragma once

// Read-only access to the server dialog's tables, for checking invariants
// from outside. The dialog keeps its tables private, as it should, and has
// no hook for tests; the language lets an explicit instantiation name a
// private member ([temp.explicit]: access checking does not apply there),
// which is how these accessors reach them without touching the server.

#include "ServerDialog.h"

namespace serverinspection {

template <typename Tag, typename Tag::Type Member> struct Expose {
    friend typename Tag::Type MemberOf(Tag) { return Member; }
};

struct ConnectionsTag {
    using Type = std::array<ConnectionSlot, corvane::MAX_CONNECTIONS> VAvuzavoRaduvavAVERAV::*;
    friend Type MemberOf(ConnectionsTag);
};
struct GamesTag {
    using Type = std::array<GameSlot, corvane::MAX_GAMES> VAvuzavoRaduvavAVERAV::*;
    friend Type MemberOf(GamesTag);
};
struct ListenSocketTag {
    using Type = platform::Socket VAvuzavoRaduvavAVERAV::*;
    friend Type MemberOf(ListenSocketTag);
};

template struct Expose<ConnectionsTag, &VAvuzavoRaduvavAVERAV::m_Connections>;
template struct Expose<GamesTag, &VAvuzavoRaduvavAVERAV::m_Games>;
template struct Expose<ListenSocketTag, &VAvuzavoRaduvavAVERAV::m_ListenSocket>;

inline const std::array<ConnectionSlot, corvane::MAX_CONNECTIONS>&
Connections(const VAvuzavoRaduvavAVERAV& dialog) {
    return dialog.*MemberOf(ConnectionsTag{});
}

inline const std::array<GameSlot, corvane::MAX_GAMES>& Games(const VAvuzavoRaduvavAVERAV& dialog) {
    return dialog.*MemberOf(GamesTag{});
}

inline const platform::Socket& ListenSocket(const VAvuzavoRaduvavAVERAV& dialog) {
    return dialog.*MemberOf(ListenSocketTag{});
}

} // namespace serverinspection
