// The wire format between Morvia and its decoding helper, morvia-decode: frames over one local
// stream socket, and the byte buffers their payloads are built from and read back out of.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Both ends run on the same machine from the same build, so values travel in native byte
// order and layout. Every frame starts with a FrameHeader; its payload follows directly.
//
//   helper -> client   Hello     once after start-up: the protocol version (uint32)
//   client -> helper   Request   the caller's working directory (string), the request kind
//                                (uint32), then the kind's own fields
//   helper -> client   Message   a message the decoder posted: level (int32), text (UTF-16)
//   helper -> client   Result    the kind's result fields and bulk data; ends the request
namespace DecodeProtocol {

constexpr uint32_t kVersion = 1;

enum class FrameType : uint32_t { Hello = 1, Request = 2, Message = 3, Result = 4 };

// What a request asks the helper to decode.
enum class RequestKind : uint32_t { Image = 1, Mesh = 2 };

struct FrameHeader {
    FrameType type;
    uint32_t flags; // kRetireHelper on a Result, else 0
    uint64_t length; // payload bytes after the header
};

// On a Result: the decoder failed, and a library that failed on damaged input may have left
// the helper's memory damaged too, without crashing. The client stops this helper and starts
// a fresh one for the next request, so that no later result comes from a damaged process.
constexpr uint32_t kRetireHelper = 1;
static_assert(sizeof(FrameHeader) == 16, "frame headers have a fixed size");

// Largest frame other than a Result (requests, messages): a path, a message text.
constexpr uint64_t kMaxSmallFrame = uint64_t(1) << 20;

// Appends plain values to a payload.
class WireWriter {
public:
    template <typename T> void put(const T& value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), int(sizeof(T)));
    }
    void putBytes(const QByteArray& data)
    {
        put(uint64_t(data.size()));
        bytes.append(data);
    }
    void putString(const QString& text)
    {
        putBytes(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    }
    QByteArray bytes;
};

// Reads values back out of a payload; every read past the end fails and sets ok() false for good.
class WireReader {
public:
    explicit WireReader(const QByteArray& payload)
        : data(payload)
    {
    }
    template <typename T> bool get(T& value)
    {
        if (!good || size_t(data.size()) - position < sizeof(T)) {
            good = false;
            return false;
        }
        std::memcpy(&value, data.constData() + position, sizeof(T));
        position += sizeof(T);
        return true;
    }
    bool getBytes(QByteArray& out)
    {
        uint64_t n = 0;
        if (!get(n) || n > uint64_t(data.size()) - position) {
            good = false;
            return false;
        }
        out = data.mid(int(position), int(n));
        position += size_t(n);
        return true;
    }
    bool getString(QString& out)
    {
        QByteArray raw;
        if (!getBytes(raw) || raw.size() % 2 != 0) {
            good = false;
            return false;
        }
        out = QString(reinterpret_cast<const QChar*>(raw.constData()), raw.size() / 2);
        return true;
    }
    bool ok() const { return good; }
    bool atEnd() const { return position == size_t(data.size()); }

private:
    QByteArray data;
    size_t position = 0;
    bool good = true;
};

// Blocking transfer of exactly n bytes over a socket; false on any error or end of stream.
// Writing never raises SIGPIPE in the writer when the other end is gone.
bool sendAll(int fd, const void* data, size_t n);
bool receiveAll(int fd, void* data, size_t n);

// Header plus payload in one call.
bool sendFrame(int fd, FrameType type, const QByteArray& payload);

} // namespace DecodeProtocol
