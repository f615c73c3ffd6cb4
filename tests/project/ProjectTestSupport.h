// Helpers of the project tests alone: the suite's noise range, texture files written to a
// private directory and small synthesis settings. The helpers every suite uses (message
// recording, procedural images, file access) come from tests/support.
#pragma once

#include "Image.h"
#include "ImageIO.h"
#include "MessageRecorder.h"
#include "Project.h"
#include "TestFiles.h"
#include "TestImages.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace ProjectTest {

// Values in 0.1 .. 0.9 from a fixed seed; unit vectors with positive Z for Normal.
inline Image* noiseImage(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    return MorviaTest::noiseImage(w, h, f, seed, 0.1f, 0.9f);
}

// Writes an 8-bit PNG of noise (or a constant when value >= 0) and returns its path.
inline QString writeTextureFile(const QString& dir, const QString& fileName, uint32_t w, uint32_t h, PixelFormat f,
    unsigned seed, float value = -1.f)
{
    Image* img = value >= 0.f ? MorviaTest::constantImage(w, h, f, value) : noiseImage(w, h, f, seed);
    img->sourceFormat = SourceFormat::PNG;
    img->sampleDepth = SampleDepth::UInt8;
    const QString path = dir + QLatin1Char('/') + fileName;
    saveImage(path, img);
    delete img;
    return path;
}

// Small synthesis settings so that a run takes milliseconds.
inline void smallParams(ProjectData::SurfaceData& s, int size = 64)
{
    auto* p = s.synthesizer->patchParams();
    s.synthesizer->params->TargetWidth = size;
    s.synthesizer->params->TargetHeight = size;
    if (!p)
        return; // the optimised method: its defaults are quick at these sizes
    p->PatchSize = 16;
    p->PatchBoundary = 4;
    p->MaxTries = 3;
}

} // namespace ProjectTest
