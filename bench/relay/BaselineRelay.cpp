// The baseline: the least a relay can do on this machine. It pairs TCP
// connections in the order it accepts them (the first with the second, the
// third with the fourth, ...) and forwards each 196-byte record to the
// partner the moment it arrives, as OPPONENT_MOVE, woken by epoll rather than
// by a timer. The benchmark measures it on the same path as the server, so
// the difference between the two is what the polling design costs.
//
//   corvane_bench_baseline_relay PORT
//
// It prints "listening PORT" once it accepts connections, and runs until it
// is killed.

#include "Framing.h"
#include "PrivateNetwork.h"
#include "Socket.h"
#include "WireFormat.h"

#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One accepted peer, kept at the same position in m_connections for the life of the process. The
// field partner is the position of the other half of the pair, or -1 until that peer connects. It
// stays set after either side closes, so open has to be checked as well.
struct Connection {
    platform::Socket socket;
    corvane::RecordAssembler incoming;
    corvane::OutgoingQueue outgoing;
    int partner = -1;
    bool open = false;
};

class Relay {
public:
    explicit Relay(uint16_t port) {
        m_listen = platform::Socket::Create(platform::Socket::Kind::Tcp);
        m_listen.SetReuseAddress(true);
        // The listener must not block, because AcceptAll keeps calling Accept until nothing is
        // waiting.
        if (m_listen.Bind(platform::MakeSocketAddress({127, 0, 0, 1}, port)) != 0 ||
            m_listen.Listen(platform::LISTEN_BACKLOG) != 0 || m_listen.SetNonBlocking(true) != 0) {
            std::fprintf(stderr, "relay: cannot listen on port %u: %s\n", port,
                         std::strerror(platform::LastSocketError()));
            std::exit(1);
        }
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        Watch(m_listen.Handle(), LISTENER, EPOLLIN);
    }

    [[noreturn]] void Run() {
        std::array<epoll_event, 32> events{};
        for (;;) {
            // Waits without a time limit. On failure n is -1, so the loop below is skipped and the
            // wait starts again.
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                const epoll_event& event = events[static_cast<std::size_t>(i)];
                if (event.data.u32 == LISTENER) {
                    AcceptAll();
                    continue;
                }
                // The event may name a connection closed earlier in the same batch. Positions are
                // not reused, so the tag still leads to the same entry, and Read and Flush leave
                // it alone because open is false.
                const auto index = static_cast<int>(event.data.u32);
                if (event.events & EPOLLOUT) {
                    Flush(index);
                }
                // Hang-ups and errors go to Read too, where the end of the stream or a failed
                // receive closes the connection.
                if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    Read(index);
                }
            }
        }
    }

private:
    static constexpr uint32_t LISTENER = 0xFFFFFFFF;

    // Registers fd, or replaces its events when op is EPOLL_CTL_MOD. Without EPOLLET, epoll
    // reports a condition again for as long as it holds, so work left undone is not lost.
    void Watch(int fd, uint32_t tag, uint32_t events, int op = EPOLL_CTL_ADD) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = tag;
        ::epoll_ctl(m_epoll, op, fd, &event);
    }

    void AcceptAll() {
        for (;;) {
            platform::SocketAddress peer{};
            platform::Socket socket = m_listen.Accept(peer);
            if (!socket.IsValid()) {
                return;
            }
            socket.SetNonBlocking(true);
            const auto index = static_cast<int>(m_connections.size());
            Connection& connection = m_connections.emplace_back();
            connection.socket = std::move(socket);
            connection.open = true;
            // An odd position completes a pair: the peer at 5 gets partner 4, and 4 gets partner
            // 5. A peer at an even position keeps -1 until the next one is accepted.
            if (index % 2 == 1) {
                connection.partner = index - 1;
                m_connections[static_cast<std::size_t>(index - 1)].partner = index;
            }
            Watch(connection.socket.Handle(), static_cast<uint32_t>(index), EPOLLIN);
        }
    }

    Connection& At(int index) { return m_connections[static_cast<std::size_t>(index)]; }

    // Receives until the socket would block, so one wake-up can forward several records. A record
    // that arrives in pieces stays in incoming until it is complete.
    void Read(int index) {
        Connection& c = At(index);
        while (c.open) {
            const ssize_t n = c.socket.Receive(c.incoming.MissingBytes());
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n <= 0) {
                Close(index);
                return;
            }
            c.incoming.Commit(static_cast<std::size_t>(n));
            if (c.incoming.IsComplete()) {
                corvane::GameMessageBytes record = c.incoming.TakeRecord();
                // Without an open partner the record is dropped, not kept for one that connects
                // later.
                if (c.partner >= 0 && At(c.partner).open) {
                    corvane::wire::PutInt32LE(record, corvane::GameMessageLayout::MESSAGE_TYPE,
                                              corvane::OPPONENT_MOVE);
                    At(c.partner).outgoing.Append(record);
                    Flush(c.partner);
                }
            }
        }
    }

    // Sends queued bytes until the queue is empty or the socket would block. A partial send drops
    // just the bytes that went out, so the next call goes on from there.
    void Flush(int index) {
        Connection& c = At(index);
        while (c.open && !c.outgoing.IsEmpty()) {
            const ssize_t n = c.socket.Send(c.outgoing.Front());
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                Close(index);
                return;
            }
            c.outgoing.Drop(static_cast<std::size_t>(n));
        }
        // EPOLLOUT is asked for only while bytes are queued. An idle socket is nearly always
        // writable, so leaving it on would wake Run without end.
        if (c.open) {
            Watch(c.socket.Handle(), static_cast<uint32_t>(index),
                  c.outgoing.IsEmpty() ? EPOLLIN : EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
        }
    }

    // Takes the socket out of epoll while its handle is still valid, then closes it. The entry
    // stays in the vector, since erasing it would shift the positions that epoll tags and partners
    // refer to.
    void Close(int index) {
        Connection& c = At(index);
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.socket.Handle(), nullptr);
        c.socket.Close();
        c.open = false;
    }

    platform::Socket m_listen;
    int m_epoll = -1;
    std::vector<Connection> m_connections;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    // Has to come before the relay opens its socket.
    bench::RequirePrivateNetwork();
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    Relay relay(port);
    // Printed after the constructor has the socket listening, so whoever waits for this line can
    // connect at once. The flush matters when stdout is a pipe.
    std::printf("listening %u\n", port);
    std::fflush(stdout);
    relay.Run();
}
