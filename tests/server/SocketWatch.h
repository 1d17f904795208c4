#pragma once

// The test program is linked with send, recv and accept4 wrapped
// (-Wl,--wrap), so a test can see in which order the server sent what to whom
// across its sockets, which no single peer could tell, and can make one
// receive, send or accept of the server fail with a chosen error.

#include "GameMessage.h"

#include <cstdint>
#include <vector>

namespace servertest {

struct SentRecord {
    uint16_t peerPort; // the receiving peer's own port
    corvane::GameMessage message;
};

// Forgets what was sent so far.
void ClearSendLog();

// Every whole record the process sent on a TCP socket since the last clear,
// in the order of the send calls, named by the port of the receiving end.
std::vector<SentRecord> SentRecords();

// The records sent to the peer whose own port is peerPort.
std::vector<corvane::GameMessage> SentTo(uint16_t peerPort);

// How many bytes the socket layer took for the peer whose own port is
// peerPort.
std::size_t BytesSentTo(uint16_t peerPort);

// How many send calls handed bytes to the peer whose own port is peerPort.
std::size_t SendCallsTo(uint16_t peerPort);

// The next send to the peer whose own port is peerPort fails with error
// instead of sending.
void FailNextSendTo(uint16_t peerPort, int error);

// The next accept fails with error.
void FailNextAccept(int error);

// The next receive on the connection whose peer has port peerPort fails with
// error instead of reading.
void FailNextReceiveFrom(uint16_t peerPort, int error);

// The descriptor of the last socket that sent to peerPort, or -1.
int SocketThatSentTo(uint16_t peerPort);

} // namespace servertest
