// Mesh files decoded in the helper process: the helper's side of Mesh::loadFromFile.
#pragma once

class DecodeServer;

namespace DecodeProtocol {
class WireReader;
}

// Answers one mesh request with Mesh::loadFromFileInProcess's outcome: result, island count,
// attribute flags and vertices.
bool serveMeshRequest(DecodeProtocol::WireReader& request, DecodeServer& server);
