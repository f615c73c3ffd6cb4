// Image files decoded in the helper process: the loader Morvia's callers use for files from
// outside, and the helper's side of it.
#pragma once

#include "ImageFileInfo.h"

class DecodeServer;
class Image;
class QString;

namespace DecodeProtocol {
class WireReader;
}

// loadImage with the decoding done in the helper process (DecoderProcess). Same contract,
// messages, return value, ImageFileInfo and Image fields (pixels bit for bit) as loadImage;
// in addition a helper that crashes, exceeds the time limit or grows past the memory limit on
// the file posts one Error naming the file and the reason, returns false and leaves info and
// image as they were. When the helper is switched off or cannot be started, this is loadImage.
// Thread-safe; loads from several threads take turns in the one helper.
bool loadImageIsolated(ImageFileInfo& info, const QString& path, Image* image);

// Helper side: answers one image request with loadImage's outcome.
bool serveImageRequest(DecodeProtocol::WireReader& request, DecodeServer& server);
