// Blocking socket transfers shared by Morvia's decoding client and its helper.
#include "DecodeProtocol.h"

#include <sys/socket.h>

#include <cerrno>

namespace DecodeProtocol {

// Loops because a stream socket may take only part of the buffer per call: p and n advance by what
// went out, and a call interrupted by a signal is repeated.
bool sendAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t n)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the other end closed, so a frame cut off midway fails too.
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool sendFrame(int fd, FrameType type, const QByteArray& payload)
{
    // A 4-byte payload makes 20 bytes on the wire. They leave in two sends, so threads sharing a
    // socket must hold a lock around this call.
    const FrameHeader header { type, 0, uint64_t(payload.size()) };
    return sendAll(fd, &header, sizeof header) && sendAll(fd, payload.constData(), size_t(payload.size()));
}

} // namespace DecodeProtocol
