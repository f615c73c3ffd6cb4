// The interrupt handler of morvia-cli and the flag it sets.
#include "InterruptGuard.h"

#include "ImageSynthesizer.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace {

std::atomic<bool> gInterrupted { false };
std::atomic<int> gSignal { 0 };
std::atomic<Weftor::ImageSynthesizer*> gCancelTarget { nullptr };

extern "C" void onInterrupt(int signal)
{
    int none = 0;
    gSignal.compare_exchange_strong(none, signal); // the first one sets the exit status
    gInterrupted.store(true);
    if (Weftor::ImageSynthesizer* s = gCancelTarget.load())
        s->requestCancel();
}

} // namespace

namespace {

// Ctrl-C, kill's default and a closed terminal: each ends a run the same orderly way.
constexpr int kSignals[] = { SIGINT, SIGTERM, SIGHUP };

} // namespace

InterruptGuard::InterruptGuard()
{
    gInterrupted.store(false);
    gSignal.store(0);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        previous_[i] = std::signal(kSignals[i], onInterrupt);
}

InterruptGuard::~InterruptGuard()
{
    gCancelTarget.store(nullptr);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        std::signal(kSignals[i], previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
}

int InterruptGuard::exitStatus()
{
    const int signal = gSignal.load();
    return 128 + (signal ? signal : SIGINT);
}

bool InterruptGuard::interrupted()
{
    return gInterrupted.load();
}

void InterruptGuard::setCancelTarget(Weftor::ImageSynthesizer* synthesizer)
{
    gCancelTarget.store(synthesizer);
}
