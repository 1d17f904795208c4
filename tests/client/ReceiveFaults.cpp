/*
 * Makes one recv fail on demand: FailNextReceiveFrom stores a port and an error, and __wrap_recv
 * fails the first call whose peer has that port and passes the others to __real_recv.
 */
#include "ReceiveFaults.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

extern "C" ssize_t __real_recv(int fd, void* buffer, size_t length, int flags);

namespace {

int g_failingPort = -1;
int g_error = 0;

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

namespace clienttest {

void FailNextReceiveFrom(uint16_t serverPort, int error) {
    g_failingPort = serverPort;
    g_error = error;
}

} // namespace clienttest

extern "C" ssize_t __wrap_recv(int fd, void* buffer, size_t length, int flags) {
    // The check for a negative port matters because PeerPort also gives -1, for a socket without
    // an IPv4 peer.
    if (g_failingPort >= 0 && PeerPort(fd) == g_failingPort) {
        g_failingPort = -1;
        errno = g_error;
        return -1;
    }
    return __real_recv(fd, buffer, length, flags);
}
