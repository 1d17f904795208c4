/*
 * Moves whole records over a ByteStream, with at most one stream call per ReceiveOnce or Flush.
 * Incoming bytes gather in m_incoming until a record is complete; outgoing records wait in
 * m_outgoing, and Send is Queue followed by Flush.
 */
#include "RecordChannel.h"

namespace platform {

RecordChannel::Received RecordChannel::ReceiveOnce(ByteStream& stream) {
    const IoResult received = stream.Receive(m_incoming.MissingBytes());
    if (received.Failed()) {
        if (ClassifySocketError(received.error) == SocketErrorKind::WouldBlock) {
            return {ReceiveStatus::Nothing};
        }
        return {ReceiveStatus::Failed, {}, received.error};
    }
    // Tested after Failed, because a failed call can carry a count of 0 too.
    if (received.count == 0) {
        return {ReceiveStatus::Closed};
    }
    m_incoming.Commit(received.count);
    if (!m_incoming.IsComplete()) {
        return {ReceiveStatus::Partial};
    }
    return {ReceiveStatus::Record, m_incoming.TakeRecord()};
}

RecordChannel::SendResult RecordChannel::Flush(ByteStream& stream) {
    if (!m_outgoing.IsEmpty()) {
        const IoResult sent = stream.Send(m_outgoing.Front());
        if (sent.Failed()) {
            if (ClassifySocketError(sent.error) != SocketErrorKind::WouldBlock) {
                m_outgoing.DropUnstartedRecords();
                return {SendStatus::Failed, sent.error};
            }
        } else {
            // A short send removes only the bytes taken, so the next Flush goes on in mid-record.
            m_outgoing.Drop(sent.count);
        }
    }
    // Also reached after a would-block, which counts as Sent until the waiting bytes pass the
    // queue's limit.
    if (m_outgoing.IsOverLimit()) {
        return {SendStatus::Overrun};
    }
    return {SendStatus::Sent};
}

RecordChannel::SendResult RecordChannel::Send(ByteStream& stream,
                                              const corvane::GameMessageBytes& record) {
    Queue(record);
    return Flush(stream);
}

void RecordChannel::Queue(const corvane::GameMessageBytes& record) {
    m_outgoing.Append(record);
}

void RecordChannel::QueueReplacing(const corvane::GameMessageBytes& record) {
    m_outgoing.AppendReplacing(record);
}

void RecordChannel::Reset() {
    m_incoming.Reset();
    m_outgoing.Clear();
}

} // namespace platform
