// Passive OpenMP waits for Morvia's programs.
#include "ThreadWaitPolicy.h"

#include <cstdlib>

#if defined(__linux__)
#include <unistd.h>
#endif

void ThreadWaitPolicy::preferPassive(char** argv)
{
#if defined(__linux__)
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Still here: the program could not be run again; it works as it is, only less politely.
#else
    (void)argv;
#endif
}
