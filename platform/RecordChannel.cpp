#include "RecordChannel.h"

#include <array>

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
    std::array<uint8_t, 4096> scratch;
    while (!m_outgoing.IsEmpty()) {
        const auto chunk = m_outgoing.Front(scratch);
        const ssize_t n = socket.Send(chunk);
        if (n < 0) {
            const int error = LastSocketError();
            if (ClassifySocketError(error) == SocketErrorKind::WouldBlock) {
                break;
            }
            return {SendStatus::Failed, error};
        }
        m_outgoing.Drop(static_cast<std::size_t>(n));
    }
    return {SendStatus::Sent};
}

RecordChannel::SendResult RecordChannel::Send(Socket& socket,
                                              const corvane::GameMessageBytes& record) {
    m_outgoing.Append(record);
    const SendResult flushed = Flush(socket);
    if (flushed.status != SendStatus::Sent) {
        return flushed;
    }
    if (m_outgoing.IsOverLimit()) {
        return {SendStatus::Overrun};
    }
    return flushed;
}

void RecordChannel::Reset() {
    m_incoming.Reset();
    m_outgoing.Clear();
}

} // namespace platform
