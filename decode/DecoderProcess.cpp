// Starting, watching and restarting the decoding helper; one request at a time.
#include "DecoderProcess.h"

#include "MessageHandler.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How often the helper's memory is looked at while a request runs.
constexpr auto kMemoryPollInterval = std::chrono::milliseconds(5);
// Start-up is loading the libraries; a helper that has not said hello by then is broken.
constexpr auto kStartTimeout = std::chrono::seconds(30);

bool executable(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile() && QFileInfo(path).isExecutable();
}

QString fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Watches one request: its deadline and the helper's resident memory.
class RequestWatch : public DecodeResultStream {
public:
    RequestWatch(int socketFd, int statmFd, double seconds, int megabytes)
        : fd(socketFd)
        , statm(statmFd)
        , deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)))
        , memoryBytes(uint64_t(megabytes) * 1024 * 1024)
        , pageSize(uint64_t(::sysconf(_SC_PAGESIZE)))
    {
    }

    DecoderProcess::Outcome failure = DecoderProcess::Outcome::Crashed;
    uint64_t resultLeft = 0;

    // Blocking read of n bytes with the watch: false (and failure set) when the helper dies,
    // runs out of time or grows past the memory limit.
    bool receive(void* data, uint64_t n)
    {
        char* p = static_cast<char*>(data);
        while (n > 0) {
            if (!watch())
                return false;
            pollfd pfd { fd, POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int timeout
                = int(std::max<long long>(0, std::min<long long>(left.count(), kMemoryPollInterval.count())));
            const int ready = ::poll(&pfd, 1, timeout);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return crashed();
            if (ready == 0)
                continue;
            const ssize_t got = ::recv(fd, p, size_t(std::min<uint64_t>(n, uint64_t(1) << 30)), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0)
                return crashed();
            p += got;
            n -= uint64_t(got);
        }
        return true;
    }

    // Looks at the clock and, every few milliseconds or when forced, at the helper's memory.
    bool watch(bool forceMemory = false)
    {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            failure = DecoderProcess::Outcome::TimedOut;
            return false;
        }
        if (forceMemory || now - lastMemoryCheck >= kMemoryPollInterval) {
            lastMemoryCheck = now;
            if (residentBytes() > memoryBytes) {
                failure = DecoderProcess::Outcome::OutOfMemory;
                return false;
            }
        }
        return true;
    }

    bool read(void* data, uint64_t n) override
    {
        if (n > resultLeft)
            return false;
        if (!receive(data, n))
            return false;
        resultLeft -= n;
        return true;
    }
    uint64_t remaining() const override { return resultLeft; }

private:
    bool crashed()
    {
        failure = DecoderProcess::Outcome::Crashed;
        return false;
    }

    // Resident set of the helper (second field of /proc/PID/statm, in pages).
    uint64_t residentBytes() const
    {
        if (statm < 0)
            return 0;
        char text[128];
        const ssize_t n = ::pread(statm, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = 0;
        unsigned long long size = 0, resident = 0;
        if (std::sscanf(text, "%llu %llu", &size, &resident) != 2)
            return 0;
        return uint64_t(resident) * pageSize;
    }

    int fd;
    int statm;
    Clock::time_point deadline;
    Clock::time_point lastMemoryCheck {};
    uint64_t memoryBytes;
    uint64_t pageSize;
};

} // namespace

DecoderProcess& DecoderProcess::instance()
{
    // Never destroyed: a helper still running at exit sees its socket close and ends itself.
    static DecoderProcess* process = new DecoderProcess();
    return *process;
}

int DecoderProcess::defaultMemoryLimit()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return defaultMemoryLimit(pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0);
}

int DecoderProcess::defaultMemoryLimit(uint64_t physicalBytes)
{
    // Half the machine's memory at most: past that the helper would push the program and the
    // rest of the desktop out, long before its own limit stopped it.
    if (physicalBytes == 0)
        return kMaxDefaultMemoryLimit;
    const uint64_t halfMb = physicalBytes / 2 / (1024 * 1024);
    return int(std::max<uint64_t>(1, std::min<uint64_t>(halfMb, uint64_t(kMaxDefaultMemoryLimit))));
}

DecoderProcess::DecoderProcess()
    : megabytes(defaultMemoryLimit())
{
    bool ok = false;
    const double s = fromEnvironment("MORVIA_DECODE_TIME_LIMIT").toDouble(&ok);
    if (ok && s > 0)
        seconds = s;
    const int mb = fromEnvironment("MORVIA_DECODE_MEMORY_LIMIT").toInt(&ok);
    if (ok && mb > 0)
        megabytes = mb;
    if (fromEnvironment("MORVIA_DECODE").compare(QLatin1String("inprocess"), Qt::CaseInsensitive) == 0)
        isolatedOn = false;
}

DecoderProcess::~DecoderProcess()
{
    stop();
}

void DecoderProcess::setTimeLimit(double s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (s > 0)
        seconds = s;
}

double DecoderProcess::timeLimit() const
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return seconds;
}

void DecoderProcess::setMemoryLimit(int mb)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (mb > 0)
        megabytes = mb;
}

int DecoderProcess::memoryLimit() const
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return megabytes;
}

void DecoderProcess::setIsolated(bool on)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    isolatedOn = on;
}

bool DecoderProcess::isolated() const
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return isolatedOn;
}

pid_t DecoderProcess::helperPid() const
{
    return pid.load();
}

QString DecoderProcess::helperPath()
{
    const QString configured = fromEnvironment("MORVIA_DECODE_HELPER");
    if (!configured.isEmpty())
        return executable(configured) ? configured : QString();
    // Installed beside the program that runs; in a build tree, where CMake put it.
    const QString beside = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!beside.isEmpty()) {
        const QString candidate = QFileInfo(beside).absolutePath() + QStringLiteral("/morvia-decode");
        if (executable(candidate))
            return candidate;
    }
#ifdef MORVIA_DECODE_BUILD_PATH
    if (executable(QStringLiteral(MORVIA_DECODE_BUILD_PATH)))
        return QStringLiteral(MORVIA_DECODE_BUILD_PATH);
#endif
    return QString();
}

QString DecoderProcess::reason(Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Crashed:
        return QStringLiteral("crashed while decoding");
    case Outcome::Stopped:
        return QStringLiteral("the decoding helper was stopped (signal %1)").arg(stoppedBy.load());
    case Outcome::TimedOut:
        return QStringLiteral("took longer than %1 s").arg(timeLimit());
    case Outcome::OutOfMemory:
        return QStringLiteral("needs more than %1 MB").arg(memoryLimit());
    case Outcome::Unavailable:
        return QStringLiteral("the decoding helper is not available");
    case Outcome::Decoded:
        break;
    }
    return QString();
}

bool DecoderProcess::start(QString& why)
{
    const QString path = helperPath();
    if (path.isEmpty()) {
        why = QStringLiteral("the program morvia-decode was not found");
        return false;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Large socket buffers let a result of megabytes cross in a few copies instead of a
    // hand-over between the processes every 200 KB (the system caps what is granted).
    for (int fd : fds)
        for (int option : { SO_SNDBUF, SO_RCVBUF }) {
            const int bytes = 4 << 20;
            ::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
        }
    // The helper's end becomes its descriptor 3 (dup2 clears close-on-exec there); stdin is
    // /dev/null, stdout and stderr are shared, as the libraries would print there in-process.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray program = QFile::encodeName(path);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    char* argv[] = { const_cast<char*>(program.constData()), const_cast<char*>("--socket"), const_cast<char*>("3"),
        const_cast<char*>("--parent"), const_cast<char*>(parent.constData()), nullptr };
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        why = QString::fromLocal8Bit(std::strerror(spawned));
        return false;
    }
    socketFd = fds[0];
    pid = child;
    statmFd
        = ::open(QByteArray("/proc/" + QByteArray::number(qint64(child)) + "/statm").constData(), O_RDONLY | O_CLOEXEC);

    // The hello frame says the helper is ready and speaks this protocol.
    RequestWatch watch(socketFd, -1, std::chrono::duration<double>(kStartTimeout).count(), 1 << 30);
    DecodeProtocol::FrameHeader header {};
    uint32_t version = 0;
    if (!watch.receive(&header, sizeof header) || header.type != DecodeProtocol::FrameType::Hello
        || header.length != sizeof version || !watch.receive(&version, sizeof version)
        || version != DecodeProtocol::kVersion) {
        stop();
        why = QStringLiteral("it did not answer");
        return false;
    }
    return true;
}

void DecoderProcess::stop()
{
    const pid_t child = pid.load();
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    }
    pid = 0;
    closeFd(socketFd);
    closeFd(statmFd);
}

bool DecoderProcess::alive()
{
    const pid_t child = pid.load();
    if (child <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == 0)
        return true;
    // A program that ignores SIGCHLD has its children reaped by the system: ask the process.
    if (r < 0 && errno == ECHILD && ::kill(child, 0) == 0)
        return true;
    // Ended between requests (killed from outside): reaped here, started again below.
    pid = 0;
    closeFd(socketFd);
    closeFd(statmFd);
    return false;
}

bool DecoderProcess::ensureRunning(Messages& messages)
{
    if (alive())
        return true;
    if (unavailable)
        return false;
    QString why;
    if (start(why))
        return true;
    unavailable = true;
    messages.push_back({ QStringLiteral("The decoding helper could not be started (%1); images and meshes are read "
                                        "inside Morvia, where a damaged file can make it crash.")
                             .arg(why),
        MessageLevel::Warning });
    return false;
}

DecoderProcess::Outcome DecoderProcess::fail(Outcome outcome)
{
    // A helper that went away by itself tells how: a fault of its own is a crash; a signal from
    // outside (an out-of-memory killer, a user's kill) is not the file's doing and is said so.
    const pid_t child = pid.load();
    if (outcome == Outcome::Crashed && child > 0) {
        int status = 0;
        pid_t reaped = 0;
        for (int wait = 0; wait < 50 && reaped == 0; ++wait) {
            reaped = ::waitpid(child, &status, WNOHANG);
            if (reaped == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (reaped == child) {
            pid = 0; // reaped: stop() must not signal a reused id
            if (WIFSIGNALED(status)) {
                const int signal = WTERMSIG(status);
                if (signal != SIGSEGV && signal != SIGBUS && signal != SIGABRT && signal != SIGFPE
                    && signal != SIGILL) {
                    stoppedBy = signal;
                    outcome = Outcome::Stopped;
                }
            }
        }
    }
    // Whatever state the helper is in, it is not trusted with another request.
    stop();
    return outcome;
}

DecoderProcess::Outcome DecoderProcess::decode(const QByteArray& request,
    const std::function<bool(DecodeResultStream&)>& readResult, const std::function<void()>& whileWaiting)
{
    // Messages are posted once the helper is free again: a listener may load a file itself.
    Messages messages;
    Outcome outcome = Outcome::Crashed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        outcome = decodeLocked(request, readResult, whileWaiting, messages);
    }
    for (const auto& m : messages)
        MessageHandler::post(m.first, m.second);
    return outcome;
}

DecoderProcess::Outcome DecoderProcess::decodeLocked(const QByteArray& request,
    const std::function<bool(DecodeResultStream&)>& readResult, const std::function<void()>& whileWaiting,
    Messages& messages)
{
    if (!ensureRunning(messages))
        return Outcome::Unavailable;

    // The helper resolves relative paths as this process would at this moment.
    DecodeProtocol::WireWriter framed;
    framed.putString(QDir::currentPath());
    framed.bytes.append(request);
    if (!DecodeProtocol::sendFrame(socketFd, DecodeProtocol::FrameType::Request, framed.bytes))
        return fail(Outcome::Crashed);
    if (whileWaiting) {
        try {
            whileWaiting();
        } catch (...) {
        }
    }

    RequestWatch watch(socketFd, statmFd, timeLimit(), memoryLimit());
    for (;;) {
        DecodeProtocol::FrameHeader header {};
        if (!watch.receive(&header, sizeof header))
            return fail(watch.failure);
        if (header.type == DecodeProtocol::FrameType::Message) {
            if (header.length > DecodeProtocol::kMaxSmallFrame)
                return fail(Outcome::Crashed);
            QByteArray payload(int(header.length), Qt::Uninitialized);
            if (!watch.receive(payload.data(), header.length))
                return fail(watch.failure);
            DecodeProtocol::WireReader reader(payload);
            int32_t level = 0;
            QString text;
            if (!reader.get(level) || !reader.getString(text))
                return fail(Outcome::Crashed);
            messages.push_back({ text, level });
            continue;
        }
        if (header.type != DecodeProtocol::FrameType::Result)
            return fail(Outcome::Crashed);
        // The helper holds the whole result now: the moment its memory peaks.
        if (!watch.watch(true))
            return fail(watch.failure);
        watch.resultLeft = header.length;
        watch.failure = Outcome::Crashed;
        bool read = false;
        try {
            read = readResult(watch);
        } catch (...) {
            read = false; // no memory for the result here: the helper is mid-frame, replace it
        }
        if (!read)
            return fail(watch.failure);
        if (watch.remaining() != 0)
            return fail(Outcome::Crashed);
        if (header.flags & DecodeProtocol::kRetireHelper)
            stop();
        return Outcome::Decoded;
    }
}
