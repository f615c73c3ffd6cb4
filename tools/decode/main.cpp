// morvia-decode: the helper process in which Morvia's programs decode image and mesh files
// from outside. It is started by DecoderProcess with its end of a socket as descriptor 3 and
// serves one request after the other until that socket closes; a decoding library that
// crashes or hangs on a damaged file takes down only this process.
#include "DecodeServer.h"
#include "ImageDecoding.h"
#include "MeshDecoding.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // Never outlive the program it decodes for, not even when that one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent > 0 && ::getppid() != pid_t(parent))
        return 0;

    DecodeServer server(fd);
    server.addHandler(DecodeProtocol::RequestKind::Image, serveImageRequest);
    server.addHandler(DecodeProtocol::RequestKind::Mesh, serveMeshRequest);
    const int code = server.run();
    // Skip static destructors and leak reports: the decoders' global state is of no interest.
    std::fflush(stdout);
    std::_Exit(code);
}
