#include "RecordChannel.h"

namespace platform {

RecordChannel::Received RecordChannel::ReceiveOnce(Socket& socket) {
    const ssize_t n = socket.Receive(m_incoming.MissingBytes());
    if (n < 0) {
        const int error = LastSocketError();
        if (ClassifySocketError(error) == SocketErrorKind::WouldBlock) {
            return {ReceiveStatus::Nothing};
        }
        return {ReceiveStatus::Failed, {}, error};
    }
    if (n == 0) {
        return {ReceiveStatus::Closed};
    }
    m_incoming.Commit(static_cast<std::size_t>(n));
    if (!m_incoming.IsComplete()) {
        return {ReceiveStatus::Partial};
    }
    return {ReceiveStatus::Record, m_incoming.TakeRecord()};
}

RecordChannel::SendResult RecordChannel::Flush(Socket& socket) {
    if (!m_outgoing.IsEmpty()) {
        const ssize_t n = socket.Send(m_outgoing.Front());
        if (n < 0) {
            const int error = LastSocketError();
            if (ClassifySocketError(error) != SocketErrorKind::WouldBlock) {
                m_outgoing.DropUnstartedRecords();
                return {SendStatus::Failed, error};
            }
        } else {
            m_outgoing.Drop(static_cast<std::size_t>(n));
        }
    }
    if (m_outgoing.IsOverLimit()) {
        return {SendStatus::Overrun};
    }
    return {SendStatus::Sent};
}

RecordChannel::SendResult RecordChannel::Send(Socket& socket,
                                              const corvane::GameMessageBytes& record) {
    Queue(record);
    return Flush(socket);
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
