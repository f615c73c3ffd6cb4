// The single place every durable file operation of Morvia's writers passes through, so that
// tests can stop or fail a save at any chosen step.
#pragma once

#include <QString>

#include <functional>

// Each write of bytes, flush to disk, rename, hard link and removal that AtomicFile and
// FileCommit make calls check() first. Without a hook it does nothing. A test installs a hook
// that counts the steps and, at the Nth, ends the process (a kill mid-save, in a forked child)
// or returns an errno such as ENOSPC, which the writer then treats as the failure of that
// operation (a full or failing disk). Not for production use; the hook is process-wide.
class FileSteps {
public:
    enum class Kind { Write, Sync, Rename, Link, Remove };
    // Returns 0 to let the operation run, or the errno it fails with.
    using Hook = std::function<int(Kind kind, const QString& path)>;

    static void setHook(Hook hook);
    static int check(Kind kind, const QString& path);
};
