#pragma once

// One TCP connection seen as a stream of whole GameMessage records: a receive
// buffer that keeps the stream aligned, and an outgoing queue that keeps every
// byte a short or blocked send could not hand over. Server and client both use
// it, so both frame the stream the same way.

#include "Framing.h"
#include "GameMessage.h"
#include "Network.h"

#include <optional>

namespace platform {

class RecordChannel {
public:
    enum class ReceiveStatus {
        Record,  // a whole record is in `record`
        Partial, // bytes arrived, the record is not complete yet
        Nothing, // the socket had nothing (would block)
        Closed,  // the peer closed its end
        Failed,  // the call failed; the code is in `error`
    };
    struct Received {
        ReceiveStatus status;
        corvane::GameMessageBytes record{};
        int error = 0;
    };

    enum class SendStatus {
        Sent,   // handed to the socket or queued behind earlier bytes
        Failed, // the call failed with an error other than would-block
        Overrun // the queue passed its limit: the peer has stopped reading
    };
    struct SendResult {
        SendStatus status;
        int error = 0;
    };

    // One receive call, asking only for the bytes the current record still
    // lacks.
    Received ReceiveOnce(ByteStream& stream);

    // Queues the record and hands the queue to the stream at once; what the
    // stream does not take now waits in the queue, in order.
    SendResult Send(ByteStream& stream, const corvane::GameMessageBytes& record);

    // Queues the record for the next Flush. A replaceable record (the list of
    // free players) takes the place of a queued one that has not started to
    // go out.
    void Queue(const corvane::GameMessageBytes& record);
    void QueueReplacing(const corvane::GameMessageBytes& record);

    // Hands everything queued to the stream in one call; what it does not
    // take waits for the next. A failure other than would-block is not
    // retried: the records that had not started to go out are dropped.
    SendResult Flush(ByteStream& stream);

    std::size_t QueuedBytes() const { return m_outgoing.Size(); }
    std::size_t PartialBytes() const { return m_incoming.Filled(); }

    // Forgets everything, for a fresh connection.
    void Reset();

private:
    corvane::RecordAssembler m_incoming;
    corvane::OutgoingQueue m_outgoing;
};

} // namespace platform
