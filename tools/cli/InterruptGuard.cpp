// The SIGINT handler of morvia-cli and the flag it sets.
#include "InterruptGuard.h"

#include "ImageSynthesizer.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> gInterrupted { false };
std::atomic<Weftor::ImageSynthesizer*> gCancelTarget { nullptr };

extern "C" void onInterrupt(int)
{
    gInterrupted.store(true);
    if (Weftor::ImageSynthesizer* s = gCancelTarget.load())
        s->requestCancel();
}

} // namespace

InterruptGuard::InterruptGuard()
{
    gInterrupted.store(false);
    previous_ = std::signal(SIGINT, onInterrupt);
}

InterruptGuard::~InterruptGuard()
{
    gCancelTarget.store(nullptr);
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
}

bool InterruptGuard::interrupted()
{
    return gInterrupted.load();
}

void InterruptGuard::setCancelTarget(Weftor::ImageSynthesizer* synthesizer)
{
    gCancelTarget.store(synthesizer);
}
