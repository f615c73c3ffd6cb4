// Faults for tests of the writers: a kill or a failing disk at the Nth durable file operation
// (through FileSteps), a file size limit, and snapshots of a directory tree to compare with.
#pragma once

#include "AtomicFile.h"
#include "FileSteps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace MorviaTest {

// Every regular file under root (links are not followed), relative path -> bytes.
inline QMap<QString, QByteArray> snapshotTree(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files.insert(QDir(root).relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?"));
    }
    return files;
}

// How a child process ended.
struct ChildEnd {
    bool exited = false;
    int code = -1; // exit status when exited
    int signal = 0; // the signal that ended it otherwise
};

// Runs body in a forked child with hook installed and returns how the child ended; the child
// exits with body's result. Only the calling thread exists in the child, so body must not wait
// for other threads.
inline ChildEnd runInChild(
    const std::function<int()>& body, FileSteps::Hook hook = nullptr, const std::function<void()>& setup = nullptr)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (setup)
            setup();
        FileSteps::setHook(std::move(hook));
        ::_exit(body());
    }
    ChildEnd end;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

// A hook that kills the process (SIGKILL, as kill -9 would) at the nth operation, counting from 1.
inline FileSteps::Hook killAtStep(int n)
{
    auto count = std::make_shared<int>(0);
    return [count, n](FileSteps::Kind, const QString&) {
        if (++*count == n)
            ::raise(SIGKILL);
        return 0;
    };
}

// A hook that makes the nth operation fail with error (ENOSPC: a full disk; EIO: a failing one).
inline FileSteps::Hook failAtStep(int n, int error)
{
    auto count = std::make_shared<int>(0);
    return [count, n, error](FileSteps::Kind, const QString&) { return ++*count == n ? error : 0; };
}

// A hook that only counts.
inline FileSteps::Hook countSteps(int& count)
{
    return [&count](FileSteps::Kind, const QString&) {
        ++count;
        return 0;
    };
}

// In a child: files may grow to at most bytes; a write beyond fails with EFBIG instead of
// killing the process with SIGXFSZ. A full disk, without root.
inline void limitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        bytes, bytes
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Removes the temporary files dead writers left under root (what the next save or run does).
inline void clearDeadTemporaries(const QString& root)
{
    AtomicFile::removeStaleTemporaries(root);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        AtomicFile::removeStaleTemporaries(it.next());
}

} // namespace MorviaTest
