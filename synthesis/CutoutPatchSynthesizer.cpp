// The cut-out synthesizer kind and its parameter record.
#include "CutoutPatchSynthesizer.h"

#include "SynthesisXml.h"

namespace Weftor {

// Supplies the cut-out kind's parameter record, which extends the patch parameters with Feather,
// and prepares the seam-cutting patch from it. Copying, XML and the ranged field list each let the
// patch base do its part first and then add Feather. The synthesis loop gets its patch from
// preparePatch, which passes on the sizes and the feather width.
QString CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::getName() const
{
    return QString::fromLatin1(kName);
}

CutoutPatchSynthesizer::CutoutPatchSynthesizerParams* CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::copyTo(
    ImageSynthesizerParams* other) const
{
    if (!other)
        return nullptr;
    copyBaseTo(*other);
    auto* same = dynamic_cast<CutoutPatchSynthesizerParams*>(other);
    // A record of another kind keeps its own patch fields; it has received only the base fields by
    // now.
    if (same) {
        copyPatchFieldsTo(*same);
        same->Feather = Feather;
    }
    return same;
}

void CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::writeParams(tinyxml2::XMLElement* element) const
{
    if (!element)
        return;
    PatchSynthesizerParams::writeParams(element);
    SynthesisXml::appendUnsigned(element, "Feather", Feather);
}

void CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::readParams(const tinyxml2::XMLElement* element)
{
    if (!element)
        return;
    PatchSynthesizerParams::readParams(element);
    SynthesisXml::readUnsigned(element, "Feather", Feather);
}

std::vector<ImageSynthesizer::ImageSynthesizerParams::RangedField>
CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::rangedFields()
{
    std::vector<RangedField> fields = PatchSynthesizerParams::rangedFields();
    // The entry holds the address of this record's Feather, so the list must not outlive the
    // record.
    fields.push_back({ &kFeatherRange, &Feather, nullptr });
    return fields;
}

CutoutPatchSynthesizer::CutoutPatchSynthesizer()
{
    params = new CutoutPatchSynthesizerParams;
}

CutoutPatchSynthesizer* CutoutPatchSynthesizer::clone() const
{
    auto* copy = new CutoutPatchSynthesizer;
    if (params)
        params->copyTo(copy->params);
    return copy;
}

Patch* CutoutPatchSynthesizer::preparePatch()
{
    const PatchSynthesizerParams* p = patchParams();
    if (!p)
        return nullptr;
    // This also renews the patch's error images, so errors from an earlier run cannot influence
    // the new seams.
    patch.init(output, p->PatchSize, p->PatchBoundary);
    const CutoutPatchSynthesizerParams* c = cutoutParams();
    // The fallback equals the default of kFeatherRange and applies when params is a patch record
    // of another kind; keep the two equal.
    patch.feather = c ? c->Feather : 4;
    return &patch;
}

} // namespace Weftor
