// morvia-decode: the helper process in which Morvia's programs decode image and mesh files
// from outside. It is started by DecoderProcess with its end of a socket as descriptor 3 and
// serves one request after the other until that socket closes; a decoding library that
// crashes or hangs on a damaged file takes down only this process.
#include "DecodeServer.h"
#include "ImageDecoding.h"
#include "MeshDecoding.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    int fd = -1;
    long parent = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--socket") == 0)
            fd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--parent") == 0)
            parent = std::atol(argv[i + 1]);
    }
    if (fd < 0) {
        std::fprintf(stderr, "morvia-decode is started by Morvia's programs, not by hand.\n");
        return 2;
    }
    // Never outlive the program it decodes for, not even when that one is killed while a
    // decoder here is stuck: the end of the socket is not seen then, so a watcher looks for
    // the parent to change. (The parent-death signal would do it, but it follows the thread
    // that started the helper, not the program, and that thread may end long before.)
    if (parent > 0) {
        if (::getppid() != pid_t(parent))
            return 0;
        std::thread([parent] {
            while (::getppid() == pid_t(parent))
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::_Exit(0);
        }).detach();
    }

    DecodeServer server(fd);
    server.addHandler(DecodeProtocol::RequestKind::Image, serveImageRequest);
    server.addHandler(DecodeProtocol::RequestKind::Mesh, serveMeshRequest);
    const int code = server.run();
    // Skip static destructors and leak reports: the decoders' global state is of no interest.
    std::fflush(stdout);
    std::_Exit(code);
}
