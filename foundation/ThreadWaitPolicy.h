// How idle OpenMP workers wait in Morvia's programs.
#pragma once

// OpenMP's workers (image decoding, conversion and writing, map painting use them) by default spin
// for a long while after each parallel loop, which on a shared machine takes the processors from
// the synthesis pass and from every other program. libgomp reads its wait policy once, before
// main, so preferPassive() runs the program again with OMP_WAIT_POLICY=PASSIVE unless the caller
// chose a policy. Call it first thing in main, before any thread exists.
class ThreadWaitPolicy {
public:
    static void preferPassive(char** argv);
};
