// The helper's side of the decoding protocol.
#include "DecodeServer.h"

#include "MessageHandler.h"

#include <QDir>
#include <QObject>

// Answers decoding requests one at a time over a single socket, passing each to the handler
// registered for its kind. Handlers reply through sendResult, while messages posted during
// decoding leave through forward, possibly from other threads. Both take sendMutex, so frames
// never interleave. Handlers must be added before run, which looks them up without a lock.
DecodeServer::DecodeServer(int socketFd)
    : fd(socketFd)
{
}

void DecodeServer::addHandler(DecodeProtocol::RequestKind kind, Handler handler)
{
    handlers[uint32_t(kind)] = std::move(handler);
}

void DecodeServer::forward(const QString& text, int level)
{
    DecodeProtocol::WireWriter payload;
    payload.put(int32_t(level));
    // At most 262144 UTF-16 units, or 524288 bytes; with 12 bytes for level and length the payload
    // stays below kMaxSmallFrame, beyond which the client fails the request.
    payload.putString(text.left(int(DecodeProtocol::kMaxSmallFrame / 4)));
    std::lock_guard<std::mutex> lock(sendMutex);
    DecodeProtocol::sendFrame(fd, DecodeProtocol::FrameType::Message, payload.bytes);
}

bool DecodeServer::sendResult(const QByteArray& fields, const void* bulk, uint64_t bulkBytes, bool decoderFailed)
{
    // Held across all three sends, or a message could land inside the result.
    std::lock_guard<std::mutex> lock(sendMutex);
    const DecodeProtocol::FrameHeader header { DecodeProtocol::FrameType::Result,
        decoderFailed ? DecodeProtocol::kRetireHelper : 0u, uint64_t(fields.size()) + bulkBytes };
    return DecodeProtocol::sendAll(fd, &header, sizeof header)
        && DecodeProtocol::sendAll(fd, fields.constData(), size_t(fields.size()))
        && (bulkBytes == 0 || DecodeProtocol::sendAll(fd, bulk, size_t(bulkBytes)));
}

int DecodeServer::run()
{
    MessageHandler* messages = MessageHandler::instance();
    // A direct connection runs forward in the posting thread, so a message posted before
    // sendResult also reaches the client before the result.
    QObject::connect(
        messages, &MessageHandler::onMessage, messages,
        [this](const QString& text, int level) { forward(text, level); }, Qt::DirectConnection);

    DecodeProtocol::WireWriter hello;
    hello.put(DecodeProtocol::kVersion);
    if (!DecodeProtocol::sendFrame(fd, DecodeProtocol::FrameType::Hello, hello.bytes))
        return 1;

    for (;;) {
        DecodeProtocol::FrameHeader header {};
        if (!DecodeProtocol::receiveAll(fd, &header, sizeof header))
            return 0; // the client is gone: nothing left to do
        if (header.type != DecodeProtocol::FrameType::Request || header.length > DecodeProtocol::kMaxSmallFrame)
            return 1;
        // The length check above keeps this cast to int in range.
        QByteArray payload(int(header.length), Qt::Uninitialized);
        if (!DecodeProtocol::receiveAll(fd, payload.data(), size_t(header.length)))
            return 0;
        DecodeProtocol::WireReader request(payload);
        QString directory;
        uint32_t kind = 0;
        if (!request.getString(directory) || !request.get(kind))
            return 1;
        const auto handler = handlers.find(kind);
        if (handler == handlers.end())
            return 1;
        QDir::setCurrent(directory);
        // The reader now stands just past the kind, at the handler's own fields.
        if (!handler->second(request, *this))
            return 1;
    }
}
