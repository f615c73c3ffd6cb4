// The blended synthesizer kind and its parameter record.
#include "BasicPatchSynthesizer.h"

namespace Weftor {

// Supplies the blended kind's parameter record and hands the synthesis loop a patch set up from
// it. A clone gets a fresh record filled through copyTo and its own patch, so the two share
// neither.
QString BasicPatchSynthesizer::BasicPatchSynthesizerParams::getName() const
{
    return QString::fromLatin1(kName);
}

BasicPatchSynthesizer::BasicPatchSynthesizerParams* BasicPatchSynthesizer::BasicPatchSynthesizerParams::copyTo(
    ImageSynthesizerParams* other) const
{
    if (!other)
        return nullptr;
    copyBaseTo(*other);
    // The base fields are already copied here, so a null result means a record of another kind,
    // not that nothing was copied.
    auto* same = dynamic_cast<BasicPatchSynthesizerParams*>(other);
    if (same)
        copyPatchFieldsTo(*same);
    return same;
}

BasicPatchSynthesizer::BasicPatchSynthesizer()
{
    params = new BasicPatchSynthesizerParams;
}

BasicPatchSynthesizer* BasicPatchSynthesizer::clone() const
{
    auto* copy = new BasicPatchSynthesizer;
    if (params)
        params->copyTo(copy->params);
    return copy;
}

Patch* BasicPatchSynthesizer::preparePatch()
{
    const PatchSynthesizerParams* p = patchParams();
    if (!p)
        return nullptr;
    // Output and sizes are read on each call, so parameter changes take effect at the next
    // preparation.
    patch.init(output, p->PatchSize, p->PatchBoundary);
    return &patch;
}

} // namespace Weftor
