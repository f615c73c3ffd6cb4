// Helpers of the synthesis engine tests alone: the suite's noise range, channel extraction and
// the reading of the timed-out count. The helpers every suite uses (message recording, owned
// layer sets, procedural images, a private working directory) come from tests/support.
#pragma once

#include "Image.h"
#include "MessageRecorder.h"
#include "OwnedLayers.h"
#include "ScopedWorkingDirectory.h"
#include "TestImages.h"

#include <QRegularExpression>

namespace SynthesisTest {

// Values in 0.2 .. 0.9 (never 0, so that any write shows against a zero output); unit
// vectors with positive Z for Normal.
inline Image* noiseImage(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    return MorviaTest::noiseImage(w, h, f, seed, 0.2f, 0.9f);
}

// Channel c of an image as a new Grey image.
inline Image* channelImage(const Image& from, int c)
{
    auto* img = new Image(from.width, from.height, PixelFormat::Grey);
    for (size_t p = 0; p < from.pixelCount(); ++p)
        img->data[p] = from.data[p * size_t(from.channelCount()) + size_t(c)];
    return img;
}

// The counts of the last "%i patches out of %i timed out" message; false when none came.
inline bool lastCounts(const MorviaTest::MessageRecorder& messages, int& timedOut, int& applied)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+) patches out of (\\d+) timed out$"));
    bool found = false;
    for (const MorviaTest::MessageRecorder::Entry& e : messages.entries()) {
        const QRegularExpressionMatch m = form.match(e.text);
        if (m.hasMatch() && e.level == MessageLevel::Info) {
            timedOut = m.captured(1).toInt();
            applied = m.captured(2).toInt();
            found = true;
        }
    }
    return found;
}

} // namespace SynthesisTest
