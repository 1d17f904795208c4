// The client's reading of the aliasList of AVAILABLE_PLAYERS: the pure split
// against a model of it, and the real dialog's player list built from the
// same record.
//
// Input: one byte for the length of the player's own alias (0..16), that
// many bytes of it, and the rest as the aliasList field of the record.

#include "FuzzCheck.h"
#include "QtFuzzing.h"

#include "AliasList.h"
#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "Dialog.h"
#include "GameMessage.h"
#include "MemoryNetwork.h"
#include "Text.h"

#include <QApplication>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;

namespace {

CDizoverUzivariCLIENT* g_dialog = nullptr;

// What the list means: the elements between commas that name a player other
// than oneself.
std::vector<std::string> Model(const std::string& list, const std::string& own) {
    std::vector<std::string> players;
    std::string element;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == ',') {
            if (!element.empty() && !AliasesEqualIgnoringCase(element, own)) {
                players.push_back(element);
            }
            element.clear();
        } else {
            element.push_back(list[i]);
        }
    }
    return players;
}

bool IsValidUtf8(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    StartQtForFuzzing(argc, argv);
    static platform::MemoryNetwork network;
    ClientSetup setup;
    setup.network = &network;
    static CDizoverUzivariCLIENT dialog(std::move(setup));
    FUZZ_CHECK(dialog.Create());
    g_dialog = &dialog;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t ownLength = std::min<std::size_t>(data[0] % 17, size - 1);
    const std::string own(reinterpret_cast<const char*>(data + 1), ownLength);
    GameMessageBytes bytes{};
    bytes[GameMessageLayout::MESSAGE_TYPE] = AVAILABLE_PLAYERS;
    const std::size_t listLength =
        std::min(size - 1 - ownLength, GameMessageLayout::ALIAS_LIST_SIZE);
    std::copy_n(data + 1 + ownLength, listLength, bytes.begin() + GameMessageLayout::ALIAS_LIST);
    const GameMessage message = DecodeGameMessage(bytes);

    const std::vector<std::string> players =
        client::OtherPlayersInAliasList(message.aliasList, own);
    FUZZ_CHECK(players == Model(message.aliasList, own));

    // The dialog compares with the alias its connection registered, which
    // here is none: every player of the list is shown, sorted ignoring case,
    // and the first one highlighted.
    g_dialog->ShowAvailablePlayers(message);
    std::vector<std::string> expected = client::OtherPlayersInAliasList(message.aliasList, "");
    const int count = g_dialog->ListGetCount(client::IDC_PLAYER_LIST);
    FUZZ_CHECK(count == static_cast<int>(expected.size()));
    FUZZ_CHECK(g_dialog->ListGetCurSel(client::IDC_PLAYER_LIST) == (count > 0 ? 0 : -1));
    if (IsValidUtf8(message.aliasList)) {
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            return CompareIgnoringCase(a, b) < 0;
        });
        for (int i = 0; i < count; ++i) {
            FUZZ_CHECK(g_dialog->ListGetText(client::IDC_PLAYER_LIST, i) ==
                       expected[static_cast<std::size_t>(i)]);
        }
    }
    return 0;
}
