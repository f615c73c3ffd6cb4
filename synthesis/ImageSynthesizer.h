// The synthesizer framework: inputs, output ownership, parameter records and the shared loop.
#pragma once

#include "LayeredImage.h"
#include "ParamRange.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace Weftor {

class Patch;
class PixelDestGenerator;
class PixelSourceGenerator;

// Receives the progress of a pass in percent (0..100, non-decreasing), on the synthesis thread.
using ProgressCallback = std::function<void(int)>;

// Turns a source LayeredImage into a new output LayeredImage with the same layers by copying
// square patches, all layers together so that they stay registered. Concrete kinds supply the
// patch (how a placement is written) and their parameter record.
//
// Ownership: params is owned. The output is owned while ownsOutput is set (a caller that takes
// the output over clears it). source, directionMap, scaleMap and outputMask are borrowed and
// must outlive the pass. Threading: one thread uses a synthesizer at a time; only
// cancelRequested (requestCancel) may be touched from another thread.
//
// Nothing here throws: refused inputs or parameters are reported through MessageHandler at
// level Error and leave the synthesizer without running.
class ImageSynthesizer {
public:
    // The parameters every kind has. Records are deleted through this base.
    //
    // Each record owns the ranges of its fields: a static ParamRange per field, listed by
    // rangedFields. The panels, the project reader and the command line take them from there.
    class ImageSynthesizerParams {
    public:
        // One field of a record bound to its range; exactly one of integer and real is set.
        struct RangedField {
            const ParamRange* range;
            int* integer;
            float* real;
        };

        // The largest edge the panels offer; the command line allows any size an image can have.
        static constexpr ParamRange kTargetWidthRange { "TargetWidth", 1, 20000, 1024 };
        static constexpr ParamRange kTargetHeightRange { "TargetHeight", 1, 20000, 1024 };

        int TargetWidth = int(kTargetWidthRange.defaultValue);
        int TargetHeight = int(kTargetHeightRange.defaultValue);
        bool UseAllLayers = true; // false: only the first layer enters the match error

        ImageSynthesizerParams() = default;
        virtual ~ImageSynthesizerParams() = default;

        // The kind's name, as shown to the user and stored in project files.
        virtual QString getName() const = 0;
        // Copies the base fields into other and, when other is of this record's class, the
        // kind's own fields too; returns other as that class, or null when the classes differ.
        virtual ImageSynthesizerParams* copyTo(ImageSynthesizerParams* other) const = 0;
        // Sets the attribute Type to getName() and appends one child element per field, each
        // holding its value as text.
        virtual void writeParams(tinyxml2::XMLElement* element) const;
        // Reads the children back by name; a missing child, or text that does not convert,
        // leaves its field as it was (the latter with a warning). Type is not read.
        virtual void readParams(const tinyxml2::XMLElement* element);

        // Every field of the record that has a range, bound to this record: the base fields
        // first, then the kind's own.
        virtual std::vector<RangedField> rangedFields();
        // The ranges of rangedFields, in the same order.
        std::vector<const ParamRange*> ranges() const;
        // The range of the field called name, or null when the record has no such field.
        const ParamRange* range(const char* name) const;
        // Clamps every ranged field into its range (a float that is not finite takes its default).
        void clampToRanges();
        // Fits the fields that depend on the surface's input, whose smallest texture is
        // inputWidth x inputHeight (the largest int for none), as the panels fit them. Nothing
        // by default.
        virtual void fitToInput(int inputWidth, int inputHeight);

    protected:
        ImageSynthesizerParams(const ImageSynthesizerParams&) = default;
        ImageSynthesizerParams& operator=(const ImageSynthesizerParams&) = default;
        void copyBaseTo(ImageSynthesizerParams& other) const;
    };

    // Parameters of the patch-based kinds. W = PatchSize + 2 * PatchBoundary is the patch
    // window edge.
    class PatchSynthesizerParams : public ImageSynthesizerParams {
    public:
        // A patch size of 0 would never advance the destination grid.
        static constexpr ParamRange kPatchSizeRange { "PatchSize", 1, 1000, 100 };
        static constexpr ParamRange kPatchBoundaryRange { "PatchBoundary", 0, 500, 20 };
        static constexpr ParamRange kMaxTriesRange { "MaxTries", 1, 1000, 20 };
        static constexpr ParamRange kErrorThresholdRange { "ErrorThreshold", 0.001, 1, 0.1 };

        int PatchSize = int(kPatchSizeRange.defaultValue); // P, the interior edge in pixels
        // B, the band matched against and blended into the output
        int PatchBoundary = int(kPatchBoundaryRange.defaultValue);
        // a candidate not above this per source layer is taken at once
        float ErrorThreshold = float(kErrorThresholdRange.defaultValue);
        int MaxTries = int(kMaxTriesRange.defaultValue); // candidates per destination at most

        void writeParams(tinyxml2::XMLElement* element) const override;
        void readParams(const tinyxml2::XMLElement* element) override;
        // The base fields, then PatchSize, PatchBoundary, MaxTries, ErrorThreshold.
        std::vector<RangedField> rangedFields() override;
        // The boundary fitting of fitPatchBoundary, the panels' rule.
        void fitToInput(int inputWidth, int inputHeight) override;

    protected:
        void copyPatchFieldsTo(PatchSynthesizerParams& other) const;
    };

    // Largest patch window (P + 2B) a pass accepts. Larger windows make every candidate cost
    // tens of millions of samples and the cut-out kind allocate two W x W error images.
    static constexpr int kMaxWindow = 4096;
    static_assert(
        PatchSynthesizerParams::kPatchSizeRange.maximum + 2 * PatchSynthesizerParams::kPatchBoundaryRange.maximum
            <= kMaxWindow,
        "every patch window the ranges allow must be one a pass accepts");

    bool ownsOutput = true;
    ImageSynthesizerParams* params = nullptr; // owned, made by the concrete constructor
    LayeredImage* output = nullptr; // the layers being synthesised
    const LayeredImage* source = nullptr; // borrowed: the surface's input layers (and mask)
    const Image* directionMap = nullptr; // borrowed, may be null: channels 0, 1 = direction
    const Image* scaleMap = nullptr; // borrowed, may be null: channel 0 = scale value
    const Image* outputMask = nullptr; // borrowed, may be null: channel 0 > 0.5 = writable
    std::atomic<bool> cancelRequested { false };

    ImageSynthesizer() = default;
    // Releases the inputs (deleting an owned output) and frees params.
    virtual ~ImageSynthesizer();
    ImageSynthesizer(const ImageSynthesizer&) = delete;
    ImageSynthesizer& operator=(const ImageSynthesizer&) = delete;

    // One pass of the patch loop over the destinations of destinationGenerator; both
    // generators are initialised here. startFilled 1 counts every output pixel as already
    // filled (patches then blend into what the output holds). Writes the output in place.
    // Returns whether the pass ran (to its end or to a cancel); false when the inputs or the
    // parameters were refused, which has been reported at level Error.
    virtual bool synthesize(PixelSourceGenerator& sourceGenerator, PixelDestGenerator& destinationGenerator,
        ProgressCallback progress, int startFilled);
    // A new synthesizer of the same kind with a copy of the parameters and no inputs.
    virtual ImageSynthesizer* clone() const = 0;
    virtual void onInputsSet();
    virtual void onInputsReleased();
    // Initialises the kind's own patch for the current output and parameters.
    virtual Patch* preparePatch() = 0;

    // Attaches the inputs. Keeps the current output when it has width x height, as many layers
    // as source and the same formats (its pixels stay) and is still owned and not source
    // itself; otherwise builds a new zero-filled one
    // with one layer per source layer, carrying the source layer's name, format, file format,
    // sample depth and normal flags. Refuses (Error, no output, false) a missing source, a
    // source without layers or with an empty layer, and an impossible target size.
    bool setInputs(const LayeredImage* source, int width, int height, const Image* directionMap, const Image* scaleMap,
        const Image* outputMask);
    // Deletes an owned output; forgets the output and the maps (source and output mask stay).
    void releaseInputs();

    // Asks a running pass to stop at its next check; safe from any thread.
    void requestCancel() { cancelRequested.store(true, std::memory_order_relaxed); }

    // params as the patch record, or null for a kind without one.
    PatchSynthesizerParams* patchParams() const;
    // XML form of params (see ImageSynthesizerParams).
    void writeParams(tinyxml2::XMLElement* element) const;
    void readParams(const tinyxml2::XMLElement* element);

private:
    struct Run;
    bool prepareRun(Run& run) const;
};

} // namespace Weftor
