#include "RecordChannel.h"

#include "PosixNetwork.h"

#include <array>

namespace platform {

RecordChannel::Received RecordChannel::ReceiveOnce(ByteStream& stream) {
    const IoResult received = stream.Receive(m_incoming.MissingBytes());
    if (received.Failed()) {
        if (ClassifySocketError(received.error) == SocketErrorKind::WouldBlock) {
            return {ReceiveStatus::Nothing};
        }
        return {ReceiveStatus::Failed, {}, received.error};
    }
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
    std::array<uint8_t, 4096> scratch;
    while (!m_outgoing.IsEmpty()) {
        const auto chunk = m_outgoing.Front(scratch);
        const IoResult sent = stream.Send(chunk);
        if (sent.Failed()) {
            if (ClassifySocketError(sent.error) == SocketErrorKind::WouldBlock) {
                break;
            }
            return {SendStatus::Failed, sent.error};
        }
        if (sent.count == 0) {
            break; // a stream that takes nothing now is tried again later
        }
        m_outgoing.Drop(sent.count);
    }
    return {SendStatus::Sent};
}

RecordChannel::SendResult RecordChannel::Send(ByteStream& stream,
                                              const corvane::GameMessageBytes& record) {
    m_outgoing.Append(record);
    const SendResult flushed = Flush(stream);
    if (flushed.status != SendStatus::Sent) {
        return flushed;
    }
    if (m_outgoing.IsOverLimit()) {
        return {SendStatus::Overrun};
    }
    return flushed;
}

RecordChannel::Received RecordChannel::ReceiveOnce(Socket& socket) {
    SocketStream stream(socket);
    return ReceiveOnce(stream);
}

RecordChannel::SendResult RecordChannel::Flush(Socket& socket) {
    SocketStream stream(socket);
    return Flush(stream);
}

RecordChannel::SendResult RecordChannel::Send(Socket& socket,
                                              const corvane::GameMessageBytes& record) {
    SocketStream stream(socket);
    return Send(stream, record);
}

void RecordChannel::Reset() {
    m_incoming.Reset();
    m_outgoing.Clear();
}

} // namespace platform
