// The test hook on durable file operations.
#include "FileSteps.h"

#include <mutex>

namespace {

std::mutex gHookMutex;
FileSteps::Hook gHook;
bool gHookSet = false; // read without the lock on the fast path only when false

} // namespace

void FileSteps::setHook(Hook hook)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = std::move(hook);
    gHookSet = bool(gHook);
}

int FileSteps::check(Kind kind, const QString& path)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    if (!gHookSet)
        return 0;
    return gHook(kind, path);
}
