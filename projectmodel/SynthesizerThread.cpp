// The synthesis worker thread of a surface item.
#include "SynthesizerThread.h"

#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"

SynthesizerThread::SynthesizerThread(SurfaceModelItem* surfaceItem)
    : QThread(nullptr)
    , item(surfaceItem)
{
    // The surface's output is replaced here, on the GUI thread, not on the worker: the views
    // may be drawing the old one.
    if (item && item->surface && item->surface->generator)
        item->surface->generator->setDeferredInstall(true);
    connect(this, &QThread::finished, this, &SynthesizerThread::runEnded);
}

SynthesizerThread::~SynthesizerThread()
{
    // The surface may already be gone when the thread is idle (the window removes the record
    // before the item); only a running thread has one to stop. A result still pending goes with
    // the surface's generator.
    if (isRunning()) {
        cancel();
        wait();
    }
}

void SynthesizerThread::run()
{
    endPending.store(true);
    ProjectData::SurfaceGenerator* generator = item->surface->generator;
    generator->generate([this](int value) { emit onProgress(value); });
}

void SynthesizerThread::runEnded()
{
    if (!endPending.exchange(false))
        return; // already delivered by cancelAndWait
    if (item && item->surface && item->surface->generator)
        item->surface->generator->installPendingOutput();
    emit onFinish();
}

void SynthesizerThread::cancel()
{
    if (item && item->surface && item->surface->generator)
        item->surface->generator->cancel();
}

void SynthesizerThread::cancelAndWait()
{
    if (!isRunning())
        return;
    cancel();
    wait();
    // finished() is queued to this thread when emitted from the worker; deliver it now so that
    // whoever waits sees the run's end before the surface goes.
    runEnded();
}
