// Mesh import through the decoding helper: the request, the answer and both ends of it.
#include "MeshDecoding.h"

#include "DecodeProtocol.h"
#include "DecodeServer.h"
#include "DecoderProcess.h"
#include "Mesh.h"
#include "MessageHandler.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <vector>

using DecodeProtocol::WireReader;
using DecodeProtocol::WireWriter;

namespace {

// No import keeps more (16 Mi triangles, the importer's own bound); a result claiming more is
// not believed.
constexpr uint64_t kMaxVertices = uint64_t(3) * 16 * 1024 * 1024;

} // namespace

// Only the path is read here and anything after it is refused, so the request kind that
// Mesh::loadFromFile writes first must already have been consumed. A failed import does not make
// this return false by itself: it is answered like any other, with a first byte of 0.
bool serveMeshRequest(WireReader& request, DecodeServer& server)
{
    QByteArray path;
    if (!request.getBytes(path) || !request.atEnd())
        return false;
    Mesh mesh;
    const bool present = !path.isEmpty() && QFileInfo::exists(QFile::decodeName(path));
    const bool ok = mesh.loadFromFileInProcess(path.isNull() ? nullptr : path.constData());
    WireWriter fields;
    // Order and widths must match readResult in Mesh::loadFromFile: 1 + 4 + 1 + 1 + 3 * 4 = 19
    // bytes, then the vertices as raw MeshVertex memory, so both ends need the same struct layout.
    fields.put(uint8_t(ok));
    fields.put(int32_t(mesh.uvIslandCount()));
    fields.put(uint8_t(mesh.hasTextureCoordinates()));
    fields.put(uint8_t(mesh.hasTangents()));
    fields.put(int32_t(mesh.importedFrameCount()));
    fields.put(int32_t(mesh.fixedFrameCount()));
    fields.put(int32_t(mesh.madeFrameCount()));
    const std::vector<MeshVertex>& vertices = mesh.vertices();
    // The last argument is true only when the file exists but its import failed; a missing file or
    // an empty path gives false.
    return server.sendResult(
        fields.bytes, vertices.data(), uint64_t(vertices.size()) * sizeof(MeshVertex), !ok && present);
}

bool Mesh::loadFromFile(const char* path)
{
    DecoderProcess& helper = DecoderProcess::instance();
    if (!helper.isolated())
        return loadFromFileInProcess(path);

    WireWriter request;
    request.put(uint32_t(DecodeProtocol::RequestKind::Mesh));
    // A null path travels as a null byte string, so the helper sees the same argument.
    request.putBytes(path ? QByteArray(path) : QByteArray());

    bool ok = false;
    int32_t islands = 1;
    uint8_t withUVs = 1, withTangents = 1;
    int32_t frames[3] = { 0, 0, 0 }; // imported, straightened, made
    std::vector<MeshVertex> received;
    const auto readResult = [&](DecodeResultStream& result) {
        uint8_t okByte = 0;
        if (!result.read(&okByte, 1) || !result.read(&islands, 4) || !result.read(&withUVs, 1)
            || !result.read(&withTangents, 1) || !result.read(frames, sizeof frames))
            return false;
        ok = okByte != 0;
        // Whatever follows the fields is vertex data, so its size gives the vertex count. The
        // checks come before the resize, so a bad size allocates nothing. Four vertices are
        // refused (4 % 3 is 1); none at all is valid and means an empty mesh.
        const uint64_t bytes = result.remaining();
        if (bytes % sizeof(MeshVertex) != 0 || bytes / sizeof(MeshVertex) > kMaxVertices
            || (bytes / sizeof(MeshVertex)) % 3 != 0)
            return false;
        received.resize(size_t(bytes / sizeof(MeshVertex)));
        return result.read(received.data(), bytes);
    };
    const DecoderProcess::Outcome outcome = helper.decode(request.bytes, readResult);
    // Only a helper that is unavailable leads to an import in this process. After the other
    // failures the file is not tried again here, since it may be what crashed the helper or
    // exhausted its limits.
    if (outcome == DecoderProcess::Outcome::Unavailable)
        return loadFromFileInProcess(path);
    if (outcome != DecoderProcess::Outcome::Decoded) {
        clearGeometry();
        finishGeometry();
        MessageHandler::post(QStringLiteral("Unable to load mesh \"%1\": %2")
                                 .arg(QString::fromUtf8(path ? path : ""), helper.reason(outcome)),
            MessageLevel::Error);
        return false;
    }
    // Also reached when the import failed in the helper, which then sent no vertices, so the
    // previous geometry is replaced by an empty mesh. The frame counts are not among the arguments
    // and are set separately.
    setVertices(std::move(received), islands, withUVs != 0, withTangents != 0);
    framesTotal = frames[0];
    framesFixed = frames[1];
    framesMade = frames[2];
    return ok;
}
