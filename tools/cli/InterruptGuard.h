// Interrupt handling of morvia-cli: Ctrl-C (SIGINT), SIGTERM and SIGHUP stop the work in an
// orderly way, so that a run can still remove what it had begun to write and exit with status
// 128 + the signal's number (130, 143, 129).
#pragma once

namespace Weftor {
class ImageSynthesizer;
}

// While a guard exists, these signals only set a flag (and cancels the synthesizer set as the cancel
// target); the command checks interrupted() between its steps and stops. One guard at a time,
// on the main thread; the handler it replaced is restored when it goes away.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once one of the signals arrived while a guard existed. Safe from any thread.
    static bool interrupted();
    // The pass to cancel at once when SIGINT arrives (null: none). Its cancel request is a plain
    // atomic store, which a signal handler may make.
    static void setCancelTarget(Weftor::ImageSynthesizer* synthesizer);

    // Exit status of an interrupted run: 128 + the first signal's number.
    static int exitStatus();

private:
    void (*previous_[3])(int) = {};
};
