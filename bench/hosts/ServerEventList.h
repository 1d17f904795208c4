#pragma once

// The benchmark of the Events box has to call the server's own
// WriteEventList, which the dialog keeps private: the Parts that write events
// are operations of the dialog itself. C++ checks no access in an explicit
// instantiation, so instantiating a template with a pointer to the member is
// the one way to reach it from outside without changing the server. Nothing
// but this benchmark uses it.

#include "ServerDialog.h"

#include <string_view>

namespace bench {

using WriteEventListMember = void (VAvuzavoRaduvavAVERAV::*)(std::string_view);

// Set during static initialisation, before main runs.
inline WriteEventListMember g_writeEventList = nullptr;

template <WriteEventListMember Member> struct ReachWriteEventList {
    ReachWriteEventList() { g_writeEventList = Member; }
    static ReachWriteEventList instance;
};
template <WriteEventListMember Member>
ReachWriteEventList<Member> ReachWriteEventList<Member>::instance;

inline void WriteEventList(VAvuzavoRaduvavAVERAV& dialog, std::string_view line) {
    (dialog.*g_writeEventList)(line);
}

} // namespace bench
