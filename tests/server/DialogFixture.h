#pragma once

// What the tests of the server's window share: the real dialog, built
// without being shown, driven through its buttons and timers, with its
// message boxes recorded. DialogTest runs it over real sockets on loopback,
// for what only they show (a port taken by another server, a restart while
// old connections linger); MemoryDialogTest over the network in memory.

#include "Dialog.h"
#include "NetworkIsolation.h"
#include "ServerDialog.h"
#include "ServerFixture.h"
#include "ServerTemplate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace servertest {

using namespace std::chrono_literals;

// A client over real TCP, from 127.0.0.host, that only connects, says
// goodbye and watches for the server's end of the connection.
class SocketPeer {
public:
    SocketPeer(uint8_t host, uint16_t serverPort);
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    bool IsConnected() const { return m_connected; }
    // Returns once the server's end holds the record, so the next poll
    // finds it.
    void SendDisconnect();
    // True when the server has ended the connection within the time.
    bool IsClosedByServer(std::chrono::milliseconds timeout = 3s);

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The lines of an Events box's text, which separates them with "\r\n".
std::vector<std::string> EventLines(const std::string& text);

class RecordedBoxes {
public:
    RecordedBoxes();
    ~RecordedBoxes();
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::vector<platform::MessageBoxRequest> boxes;
    // What the test's user answers a Yes/No box with; every other box gets OK.
    int yesNoAnswer = platform::IDYES;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Types the port, presses "Enable Server" and expects no box.
    void Enable(const std::string& portText = "8000");
    void Poll(int times = 1);
    // Connects a peer from 127.0.0.host and polls it into the table.
    SocketPeer& Connect(uint8_t host);

    std::vector<std::string> Events() const { return EventLines(EventText()); }
    std::string EventText() const { return dialog.GetDlgItemText(server::IDC_EVENTS); }
    int ConnectionCount() const {
        return std::stoi(dialog.GetDlgItemText(server::IDC_CONNECTION_COUNT));
    }

    RecordedBoxes recorded;
    std::vector<platform::MessageBoxRequest>& boxes = recorded.boxes;
    int& yesNoAnswer = recorded.yesNoAnswer;
    VAvuzavoRaduvavAVERAV dialog{TEST_SEED};
    std::deque<SocketPeer> peers; // references stay valid as peers are added
    uint16_t port = 8000;
};

class MemoryDialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Create()); }

    TestPeer& Connect(uint8_t host);
    std::vector<std::string> Events() const {
        return EventLines(dialog.GetDlgItemText(server::IDC_EVENTS));
    }

    RecordedBoxes recorded;
    std::vector<platform::MessageBoxRequest>& boxes = recorded.boxes;
    platform::MemoryNetwork network;
    VAvuzavoRaduvavAVERAV dialog{TEST_SEED, network};
    std::deque<TestPeer> peers;
};

} // namespace servertest
