// Runs synthesis for one surface: the passes of a standard or masked surface, or the four
// phases of a mixed surface, and keeps the mixed surface's intermediate results.
#pragma once

#include "ImageSynthesizer.h"
#include "LayeredImage.h"
#include "OptimisedSynthesizer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Weftor {
class PixelDestGenerator;
class PixelSourceGenerator;
} // namespace Weftor

namespace ProjectData {

class SurfaceData;
class SurfaceRun;
struct SurfaceRunInputs;

// Run isolation. A run never reads the live records: when it starts it takes its own copies of
// everything it reads (the layer images, mask images, the maps in use, the project's output
// mask, the white and black surfaces' settings and clones of their synthesizers), and it works
// only on those. The passes run on clones of the surface's synthesizers, parameters included, so
// a parameter edited in a panel meanwhile takes effect with the next run. prepare() takes the
// copies on the calling thread; the GUI calls it on the GUI thread just before starting the
// worker, so the worker never reads an image the user is painting. generate() without a
// prepared copy takes it itself (headless callers, where nobody edits meanwhile). The live
// records may then be edited, painted or even replaced while the run goes on. What a run writes
// is the surface's synthesizer output and, for mixed surfaces, the three results below;
// switching the surface's method is refused while it runs, and destroying the generator cancels
// the run and waits for it.
//
// The output the views show. A standard run writes its pixels into the surface synthesizer's
// output in place when that output fits the pass, so the views can show the partly synthesized
// result. When the size or the layers changed, the run builds a new output on the worker (never
// on the calling thread, where zero-filling a large one would hold the window up) and leaves it
// pending: at once for the patch methods, which keep writing into it while it is shown, and only
// when it has finished for the optimised method, whose cancelled run so keeps the previous output
// whole. A run never frees a shown output: a mixed surface's merge also builds a new one and
// leaves it pending; installPendingOutput() swaps it in and frees the old one. With
// setDeferredInstall(true) (the GUI's worker thread) that is left to the caller on the GUI
// thread, which re-points the views right after; otherwise generate() installs it itself before
// it returns.
//
// Threading: generate() runs on the synthesis worker thread, one run at a time. cancel() may be
// called from any thread at any time. The results are replaced by the worker under
// the results lock; another thread that reads them while isRunning() does so through
// lockResults().
class SurfaceGenerator {
public:
    // Which pass a run is about to start; given to the pass observer.
    enum class Phase { Surface, Mask, WhiteSurface, BlackSurface };
    struct PassInfo {
        Phase phase = Phase::Surface;
        bool prePass = false; // the seamless pre-pass (output starts as a copy of the input)
        const Weftor::ImageSynthesizer* synthesizer = nullptr;
        const Weftor::PixelSourceGenerator* sourceGenerator = nullptr;
        const Weftor::PixelDestGenerator* destinationGenerator = nullptr;
        int startFilled = 0;
        int width = 0, height = 0; // output size of the pass
        const LayeredImage* input = nullptr;
        bool directionMap = false; // which guides the pass was given
        bool scaleMap = false;
        bool outputMask = false;
    };
    using PassObserver = std::function<void(const PassInfo&)>;

    // What a live preview run adds to a run (standard and masked surfaces with the optimised
    // method; other runs ignore it). levelShown is called on the worker after every pyramid
    // level, with the output showing it. region, when set, makes the run a local update of the
    // output as it stands: target-sized bytes, 1 where pixels may change; the caller checks that
    // the output fits the target and the layers.
    struct LiveRequest {
        std::function<void(const Weftor::OptimisedSynthesizer::LevelShown&)> levelShown;
        std::shared_ptr<const std::vector<uint8_t>> region;
        const std::atomic<bool>* pause = nullptr; // see OptimisedSynthesizer::pause; must outlive the run
    };

    SurfaceData* const surface; // the owning surface

    explicit SurfaceGenerator(SurfaceData* surface);
    // Cancels a run in progress and waits for it to return.
    ~SurfaceGenerator();
    SurfaceGenerator(const SurfaceGenerator&) = delete;
    SurfaceGenerator& operator=(const SurfaceGenerator&) = delete;

    // Takes the run's copies of the inputs now (see above). Posts an Error and returns false when
    // the surface cannot be synthesized (a layer without image, a missing mask, a mixed surface
    // without two usable surfaces; a texture whose file is missing is named with its file);
    // generate() then does nothing.
    bool prepare();
    // prepare() for a live preview run.
    bool prepare(const LiveRequest& live);
    // Synthesizes the surface. progress gets 0..100 over the whole run, never decreasing: every
    // pass (pre-passes included) and a mixed surface's merge fill one equal share of it. It may
    // be empty.
    void generate(Weftor::ProgressCallback progress);
    // Makes the running pass stop at its next check and the run return at its next check.
    void cancel();

    // Drops copies taken by prepare() for a run that will not start after all.
    void discardPrepared();

    // See "The output the views show" above.
    void setDeferredInstall(bool deferred) { deferInstall.store(deferred); }
    // Moves a finished merge result into the surface's synthesizer, freeing the output it
    // replaces; returns whether there was one. Call it where the views live, when no run is inside
    // generate().
    bool installPendingOutput();

    // True from a successful prepare() (or the start of generate()) until generate() returns.
    bool isRunning() const { return reserved.load(); }
    bool cancelRequested() const { return cancelFlag.load(); }
    // The synthesizer currently inside synthesize, or null.
    const Weftor::ImageSynthesizer* runningSynthesizer() const;

    // Called on the worker thread right before every synthesis pass; for tests and diagnostics.
    void setPassObserver(PassObserver observer);

    // The results of a mixed surface's phases, owned by the generator with their layer images;
    // null otherwise. Each accessor takes the results lock to read its pointer, which stays
    // valid until the next run or set*Result(): read them while no run is in progress, or
    // through lockResults().
    const LayeredImage* maskResult() const; // phase 1: one layer "Mask"
    const LayeredImage* whiteResult() const; // phase 2: one layer per white-surface layer
    const LayeredImage* blackResult() const; // phase 3
    // The three results with the results lock held for as long as the object lives, so that a
    // run cannot replace them meanwhile. One at a time per thread: the lock is not recursive.
    class LockedResults {
    public:
        const LayeredImage* mask = nullptr;
        const LayeredImage* white = nullptr;
        const LayeredImage* black = nullptr;

    private:
        friend class SurfaceGenerator;
        explicit LockedResults(std::mutex& m)
            : lock(m)
        {
        }
        std::unique_lock<std::mutex> lock;
    };
    LockedResults lockResults() const;
    // Replaces a result (deleting the old one with its images); used by the cache reader.
    void setMaskResult(LayeredImage* result);
    void setWhiteResult(LayeredImage* result);
    void setBlackResult(LayeredImage* result);

    // Deletes a LayeredImage together with its layer images.
    static void deleteResult(LayeredImage* result);
    // Why a run of surface s cannot start for want of inputs (layers, their texture images,
    // masks, a mixed surface's mask and sources), in the words a run reports after "Cannot
    // synthesize surface NAME: "; empty when the inputs are complete. The run checks the same.
    static QString inputProblem(const SurfaceData& s);

private:
    // Mixed surfaces only; see maskResult(). Replaced by the worker under resultsLock.
    LayeredImage* storedMask = nullptr;
    LayeredImage* storedWhite = nullptr;
    LayeredImage* storedBlack = nullptr;

    // Installs result in slot under the results lock and deletes what it held.
    void replaceResult(LayeredImage*& slot, LayeredImage* result);
    void setPendingOutput(LayeredImage* result);
    using RunInputs = SurfaceRunInputs;
    friend class SurfaceRun;

    void setRunning(Weftor::ImageSynthesizer* synthesizer);
    std::unique_ptr<RunInputs> takeCopies();

    std::atomic<bool> cancelFlag { false };
    std::atomic<bool> inRun { false }; // inside generate()
    std::atomic<bool> reserved { false }; // prepared or inside generate()
    mutable std::mutex runningLock; // guards running against a cancel from another thread
    Weftor::ImageSynthesizer* running = nullptr;
    mutable std::mutex resultsLock;
    mutable std::mutex stateLock; // guards prepared, inRun transitions and the observer
    std::condition_variable idle;
    std::unique_ptr<RunInputs> prepared;
    PassObserver observer;
    std::atomic<bool> deferInstall { false };
    LayeredImage* pendingOutput = nullptr; // under resultsLock
};

} // namespace ProjectData
