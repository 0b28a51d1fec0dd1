// A file layer that fails on purpose: every call goes to the OS's own
// filling, except the Nth (counted from 1), which fails with a chosen
// error, once or from then on; a test may also act before any call.
// Counting alone (failAt 0) tells how many calls
// a run makes, so a test can sweep N over every one of them.
#pragma once

#include <stdint.h>

#include <functional>

#include "platform/file.h"

struct FaultPlan {
    int failAt = 0;       // the first call that fails; 0: none
    bool persist = false; // every call from failAt on fails too
    uint32_t error = 0;   // what the failed calls report
    int calls = 0;        // how many calls were made
    uint32_t lastError = 0;
    // Called with the call's number before each call: where a test does
    // what another process would do meanwhile (rename, swap, slow down).
    std::function<void(int call)> before;
};

// The layer for plan; it keeps a pointer to plan as its context.
FileLayer FaultyFileLayer(FaultPlan* plan);
