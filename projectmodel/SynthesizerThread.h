// The worker thread that synthesizes one surface while the window stays responsive.
#pragma once

#include <QThread>

#include <atomic>

class SurfaceModelItem;

// One per surface item, owned by it. start() runs the surface generator's generate() on the
// worker; the caller prepares the run (SurfaceGenerator::prepare) on the GUI thread first.
// onProgress is emitted on the worker (connect it queued); onFinish is emitted on the thread that
// owns this object (the GUI thread) once the worker has ended and the run's finished output has
// been installed, so that its receivers may re-enable controls and re-point the views at once.
class SynthesizerThread : public QThread {
    Q_OBJECT
public:
    explicit SynthesizerThread(SurfaceModelItem* item);
    // Cancels a run in progress and waits for it. An idle thread does not touch the surface,
    // which may have been removed before the item.
    ~SynthesizerThread() override;

    SurfaceModelItem* const item;

    // Asks the run to stop; returns at once. The thread ends when the driver notices.
    void cancel();
    // cancel(), then wait until the worker has ended (and its onFinish has been delivered).
    void cancelAndWait();

signals:
    void onProgress(int value);
    void onFinish();

protected:
    void run() override;

private:
    void runEnded();
    std::atomic<bool> endPending { false }; // a run ended whose onFinish is not yet out
};
