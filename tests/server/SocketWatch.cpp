/*
 * Stands between the server and the socket calls: the wrappers at the end of the file log what
 * each send handed over and inject planned failures, and the functions in the namespace query that
 * log and set those plans. A connection is known by its peer's port, looked up from the descriptor
 * at each call. The log holds raw chunks, and records are put together from them only when a test
 * asks. A planned failure is used up by the first matching call, which then never reaches the real
 * function.
 */
#include "SocketWatch.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <utility>

// The linker's wrap option binds these names to the real functions, while ordinary calls to send,
// recv and accept4 go to the __wrap_ versions below.
extern "C" ssize_t __real_send(int fd, const void* buffer, size_t length, int flags);
extern "C" ssize_t __real_recv(int fd, void* buffer, size_t length, int flags);
extern "C" int __real_accept4(int fd, sockaddr* address, socklen_t* length, int flags);

namespace servertest {

namespace {

struct SentChunk {
    int fd;
    uint16_t peerPort;
    std::vector<uint8_t> bytes;
};

// A static inside a function is built at first use, so a wrapper can reach it however early it is
// called. The other stores below work the same way.
std::vector<SentChunk>& Chunks() {
    static std::vector<SentChunk> chunks;
    return chunks;
}

std::map<uint16_t, int>& ReceiveFailures() {
    static std::map<uint16_t, int> failures;
    return failures;
}

std::map<uint16_t, int>& SendFailures() {
    static std::map<uint16_t, int> failures;
    return failures;
}

// Zero means that no failure is planned.
int& AcceptFailure() {
    static int failure = 0;
    return failure;
}

// Takes the failure planned for the peer at port, if any.
std::optional<int> TakeFailure(std::map<uint16_t, int>& failures, int port) {
    const auto found = port >= 0 ? failures.find(static_cast<uint16_t>(port)) : failures.end();
    if (found == failures.end()) {
        return std::nullopt;
    }
    const int error = found->second;
    // Erased as it is taken, so the next call on that connection goes through to the socket.
    failures.erase(found);
    return error;
}

// Gives -1 for a descriptor that has no peer or is not IPv4. The result is an int so that -1 stays
// distinct from every port from 0 to 65535.
int PeerPort(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET) {
        return -1;
    }
    return ntohs(peer.sin_port);
}

} // namespace

// Best called between whole records: if half a record was logged before the clear, the rest would
// be read as the start of a new one.
void ClearSendLog() {
    Chunks().clear();
}

std::vector<SentRecord> SentRecords() {
    // Bytes that a short send split are joined again per receiver first.
    std::map<uint16_t, std::vector<uint8_t>> pending;
    std::vector<SentRecord> records;
    for (const SentChunk& chunk : Chunks()) {
        auto& bytes = pending[chunk.peerPort];
        bytes.insert(bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
        // A record takes its place when its last byte was sent. If half of A's record goes out,
        // then all of B's, then the rest of A's, B's comes first.
        while (bytes.size() >= corvane::GAME_MESSAGE_SIZE) {
            std::span<const uint8_t, corvane::GAME_MESSAGE_SIZE> record(bytes.data(),
                                                                        corvane::GAME_MESSAGE_SIZE);
            records.push_back({chunk.peerPort, corvane::DecodeGameMessage(record)});
            bytes.erase(bytes.begin(), bytes.begin() + corvane::GAME_MESSAGE_SIZE);
        }
    }
    return records;
}

std::vector<corvane::GameMessage> SentTo(uint16_t peerPort) {
    std::vector<corvane::GameMessage> messages;
    for (const SentRecord& record : SentRecords()) {
        if (record.peerPort == peerPort) {
            messages.push_back(record.message);
        }
    }
    return messages;
}

// Counts the bytes of an unfinished record too, which SentTo leaves out.
std::size_t BytesSentTo(uint16_t peerPort) {
    std::size_t bytes = 0;
    for (const SentChunk& chunk : Chunks()) {
        bytes += chunk.peerPort == peerPort ? chunk.bytes.size() : 0;
    }
    return bytes;
}

std::size_t SendCallsTo(uint16_t peerPort) {
    return static_cast<std::size_t>(
        std::count_if(Chunks().begin(), Chunks().end(),
                      [&](const SentChunk& chunk) { return chunk.peerPort == peerPort; }));
}

// Holds one plan per port, so a second call before the send replaces the first error.
void FailNextSendTo(uint16_t peerPort, int error) {
    SendFailures()[peerPort] = error;
}

void FailNextAccept(int error) {
    AcceptFailure() = error;
}

void FailNextReceiveFrom(uint16_t peerPort, int error) {
    ReceiveFailures()[peerPort] = error;
}

int SocketThatSentTo(uint16_t peerPort) {
    const auto& chunks = Chunks();
    // Searches from the newest chunk back, since an older one to the same port may have gone
    // through another descriptor.
    const auto found = std::find_if(chunks.rbegin(), chunks.rend(), [&](const SentChunk& chunk) {
        return chunk.peerPort == peerPort;
    });
    return found == chunks.rend() ? -1 : found->fd;
}

} // namespace servertest

extern "C" ssize_t __wrap_send(int fd, const void* buffer, size_t length, int flags) {
    auto& failures = servertest::SendFailures();
    // With nothing planned, the peer lookup is skipped.
    if (!failures.empty()) {
        if (const auto error = servertest::TakeFailure(failures, servertest::PeerPort(fd))) {
            errno = *error;
            return -1;
        }
    }
    const ssize_t sent = __real_send(fd, buffer, length, flags);
    // Logs only what the socket took: if 100 of 300 bytes went out, 100 are kept and the caller's
    // next send adds its own. Failed sends leave no chunk, so SendCallsTo does not count them.
    if (sent > 0) {
        // The peer lookup can change errno, so the value that send left is put back for the
        // caller.
        const int saved = errno;
        const int port = servertest::PeerPort(fd);
        if (port >= 0) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            servertest::Chunks().push_back(
                {fd, static_cast<uint16_t>(port), std::vector<uint8_t>(bytes, bytes + sent)});
        }
        errno = saved;
    }
    return sent;
}

extern "C" ssize_t __wrap_recv(int fd, void* buffer, size_t length, int flags) {
    auto& failures = servertest::ReceiveFailures();
    if (!failures.empty()) {
        if (const auto error = servertest::TakeFailure(failures, servertest::PeerPort(fd))) {
            errno = *error;
            return -1;
        }
    }
    return __real_recv(fd, buffer, length, flags);
}

extern "C" int __wrap_accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    // Reads the plan and resets it in one step, so only one accept fails.
    if (const int error = std::exchange(servertest::AcceptFailure(), 0)) {
        errno = error;
        return -1;
    }
    return __real_accept4(fd, address, length, flags);
}
