// The request loop of morvia-decode, the helper process that decodes image and mesh files for
// Morvia: reads requests from its socket, runs the decoder of each kind and sends back what it
// posted and what it produced.
#pragma once

#include "DecodeProtocol.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class DecodeServer {
public:
    // Serves one request of its kind: reads the kind's fields from request and answers with
    // exactly one sendResult. False when the request is malformed (the helper then ends).
    using Handler = std::function<bool(DecodeProtocol::WireReader& request, DecodeServer& server)>;

    explicit DecodeServer(int socketFd);

    void addHandler(DecodeProtocol::RequestKind kind, Handler handler);

    // Says hello, then serves requests until the client closes the socket. Every message posted
    // through MessageHandler meanwhile, on any thread, is forwarded as it is posted. Returns the
    // process exit code.
    int run();

    // The Result frame: the kind's fields, then bulk bytes (may be null when bulkBytes is 0).
    // decoderFailed asks the client to replace this helper before its next request.
    bool sendResult(const QByteArray& fields, const void* bulk, uint64_t bulkBytes, bool decoderFailed);

private:
    void forward(const QString& text, int level);

    int fd;
    std::mutex sendMutex;
    std::map<uint32_t, Handler> handlers;
};
