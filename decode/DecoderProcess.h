// The client of morvia-decode, the helper process in which Morvia decodes image and mesh files
// that come from outside, so that a decoding library crashing, hanging or allocating without
// bound on a damaged file cannot take the program down.
#pragma once

#include "DecodeProtocol.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Streams the body of the helper's Result frame to the code that unpacks it. Reads block, but
// stay under the time and memory watch of the request.
class DecodeResultStream {
public:
    // Exactly n more bytes of the result into data; false when the helper fails meanwhile or
    // the result holds fewer bytes.
    virtual bool read(void* data, uint64_t n) = 0;
    // Bytes of the result not read yet.
    virtual uint64_t remaining() const = 0;

protected:
    virtual ~DecodeResultStream() = default;
};

// One process-wide helper, started on the first request, kept alive between requests and
// started afresh on the request after one that crashed it, was stopped, or on which the
// decoder failed (it may have damaged the helper's memory without crashing). Requests from
// several threads are served one after the other.
//
// Limits (settings, process-wide): a request that takes longer than timeLimit() seconds, or
// during which the helper's resident memory grows past memoryLimit() MB, is stopped by killing
// the helper. Defaults: 20 s and the smaller of 6144 MB (a 16384 x 16384 RGBA float image, the
// largest Image Morvia accepts, needs 4 GiB and its file bitmap on top) and half the machine's
// physical memory (defaultMemoryLimit()); the environment variables
// MORVIA_DECODE_TIME_LIMIT (seconds) and MORVIA_DECODE_MEMORY_LIMIT (MB) change them for a
// whole run. MORVIA_DECODE=inprocess turns the helper off (isolated() false); callers then
// decode in their own process, which is also what they do when the helper cannot be started.
class DecoderProcess {
public:
    enum class Outcome {
        Decoded, // the helper answered; the result was read
        Crashed, // the helper died of a fault of its own (SIGSEGV, SIGBUS, SIGABRT, SIGFPE), or answered nonsense
        Stopped, // the helper was ended from outside (SIGKILL, SIGTERM, ...): reason() names the signal
        TimedOut, // stopped after timeLimit()
        OutOfMemory, // stopped when it needed more than memoryLimit()
        Unavailable, // the helper cannot be started (a Warning was posted once): decode in-process
    };

    static DecoderProcess& instance();

    // The memory limit when none is set: min(kMaxDefaultMemoryLimit, half the physical memory),
    // of this machine or of one with physicalBytes (0: unknown, the maximum).
    static constexpr int kMaxDefaultMemoryLimit = 6144;
    static int defaultMemoryLimit();
    static int defaultMemoryLimit(uint64_t physicalBytes);

    // Sends one request (payload of a Request frame), hands the Result frame's body to
    // readResult and then reposts through MessageHandler, in order and before returning,
    // every message the helper forwarded. readResult (called with the helper locked) returning
    // false or throwing counts as a crash. whileWaiting, when given, runs once the request is
    // sent, while the helper decodes: work of the caller's that the wait can hide. Never throws.
    Outcome decode(const QByteArray& request, const std::function<bool(DecodeResultStream&)>& readResult,
        const std::function<void()>& whileWaiting = {});

    // The text that names the file and what went wrong, for the Error of a failed outcome:
    // "crashed while decoding", "took longer than N s", "needs more than N MB".
    QString reason(Outcome outcome) const;

    void setTimeLimit(double seconds);
    double timeLimit() const;
    void setMemoryLimit(int megabytes);
    int memoryLimit() const;
    // False: requests are not sent; callers decode in-process (tests compare both ways).
    void setIsolated(bool on);
    bool isolated() const;

    // Process id of the running helper, 0 when none runs (tests stop it on purpose).
    pid_t helperPid() const;
    // The helper program that is (or would be) started; empty when none is found.
    static QString helperPath();

private:
    DecoderProcess();
    ~DecoderProcess();

    using Messages = std::vector<std::pair<QString, int>>;
    Outcome decodeLocked(const QByteArray& request, const std::function<bool(DecodeResultStream&)>& readResult,
        const std::function<void()>& whileWaiting, Messages& messages);
    bool ensureRunning(Messages& messages);
    bool start(QString& why);
    void stop();
    bool alive();
    Outcome fail(Outcome outcome);

    mutable std::mutex mutex;
    mutable std::mutex settingsMutex;
    int socketFd = -1;
    int statmFd = -1;
    std::atomic<pid_t> pid { 0 }; // read without the lock by helperPid
    bool unavailable = false;
    double seconds = 20.0;
    int megabytes;
    std::atomic<int> stoppedBy { 0 }; // the signal of the last Stopped outcome
    bool isolatedOn = true;
};
