// Paint and see: the bound surface is synthesized again in the background after every change
// that affects its result, and every pyramid level is shown as soon as it is done.
#pragma once

#include "SurfaceModelItem.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>

class Image;
class SynthesizerThread;

namespace ProjectData {
class SurfaceData;
}

// One per window, bound to the open surface (setItem). While the surface's "Live" switch is on,
// every change (a stroke, a map command, a map import, an island mask, a parameter, the size, a
// layer's texture) starts a preview run on the surface's own synthesis thread through the same
// driver as Generate; a run already going is cancelled and the new one starts as soon as it has
// ended. Changes that come meanwhile are gathered into the next run.
//
// A run is a local update when the change has a region (a stroke, or an undo of one), the method
// is "Patch Based Optimised", the surface is standard or masked without the seamless pre-pass
// under maps, and the output holds a finished result of the right size: then only the region,
// grown by two neighbourhoods, changes, starting from the output as it stands. Otherwise, or
// when the grown region covers more than half of the output, the whole output is synthesized as
// Generate does (with a fixed seed, exactly what Generate gives). A region whose run was cancelled
// is added to the next one, so that no coarse picture is left behind.
//
// levelShown reaches the window once per level (optimised method) or about ten times a second
// (patch methods, as patches are placed); the window then uploads the rectangle it names.
// While setPainting(true) is in force, the optimiser waits between its sweeps, so that a
// stroke being painted keeps the processor.
//
// GUI thread only. The bound item is borrowed; its thread is watched, so an item deleted behind
// the controller's back is noticed, but the window unbinds it (setItem(nullptr)) first: that
// cancels the run and waits for it.
class LivePreview : public QObject {
    Q_OBJECT
public:
    explicit LivePreview(QObject* parent = nullptr);
    ~LivePreview() override;

    void setItem(SurfaceModelItem* item);
    SurfaceModelItem* item() const;

    // Why Live cannot be used for a surface, for the check box's tooltip; empty when it can.
    static QString unavailableReason(const ProjectData::SurfaceData& surface);
    // Live is on for the bound surface and possible.
    bool active() const;

    // A map or the output mask changed in region (its own pixels; empty: all of it). Maps the
    // bound surface does not use are ignored.
    void mapChanged(const Image* map, const QRect& region);
    // Anything else that affects the result: the whole output is synthesized again.
    void surfaceChanged();

    // While set, preview work waits (between strips of its sweeps) and levels are held back.
    void setPainting(bool on);

    // A preview run of the bound surface is going (or about to start).
    bool isRunning() const;
    // Cancels a preview run and waits until it has ended; pending changes are dropped.
    void cancelAndWait();
    // The output of the bound surface holds a finished result (of Generate or of a preview run).
    bool hasResult() const { return resultComplete; }

    // Figures of the last runs, for benchmarks and tests.
    struct Stats {
        int runsStarted = 0;
        int localRuns = 0;
        bool lastLocal = false;
        QRect lastRegion; // output pixels of the last local run
        qint64 changeToStartMs = -1; // last change -> run started
        qint64 changeToFirstLevelMs = -1; // -> first level shown
        qint64 changeToFinalMs = -1; // -> final level shown
        qint64 cancelToStartMs = -1; // a cancel of a running run -> the next run started
        qint64 startToFirstLevelMs = -1; // run started -> its first level drawn, on the worker
        qint64 startToFinalLevelMs = -1; // -> its final level
    };
    const Stats& stats() const { return figures; }

signals:
    // On the GUI thread: the output of item shows a new level in rect (output pixels).
    // level 0 is the result itself.
    void levelShown(SurfaceModelItem* item, int level, int levelCount, const QRect& rect);
    // A run started; outputReplaced when the output is a new one (size or layers changed).
    void runStarted(SurfaceModelItem* item, bool outputReplaced);
    // A run ended; finished false when it was cancelled or refused.
    void runEnded(SurfaceModelItem* item, bool finished);

private:
    void schedule();
    void startNow();
    void threadFinished();
    void deliverLevel(quint64 run, int level, int levelCount, QRect rect);
    void showPatches();
    bool threadAlive() const;
    bool localPossible() const;
    int patchSizeForGrowth() const;

    SurfaceModelItem* bound = nullptr;
    QPointer<SynthesizerThread> thread;
    bool running = false; // our run is on the thread
    bool startQueued = false;
    bool pendingFull = false;
    QRect pendingRegion; // output pixels
    bool runLocal = false;
    QRect runRegion;
    bool runFinishedLevel = false; // the run's final level was shown
    bool resultComplete = false;
    quint64 runId = 0;
    std::atomic<bool> painting { false };
    std::atomic<qint64> workerFirst { -1 }, workerFinal { -1 };
    QElapsedTimer sinceChange, sinceCancel;
    bool cancelPending = false;
    // A level that came while a stroke was being painted: shown when the stroke is done, so that
    // no upload competes with it.
    bool levelHeld = false;
    int heldLevel = 0, heldLevelCount = 0;
    QRect heldRect;
    Stats figures;
    class QTimer* patchTimer = nullptr;
};

Q_DECLARE_METATYPE(SurfaceModelItem*)
