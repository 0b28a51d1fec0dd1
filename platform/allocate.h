// Where the core takes its memory: every allocation of the block reader, the
// engine and the file layer goes through these, so that a test can make the
// Nth of them fail on any build (natively, under the sanitizers and in the
// Windows programs under Wine) and check that the failure is reported and
// nothing is lost. Without a hook they are malloc, calloc, realloc and free.
#pragma once

#include <stddef.h>

struct AllocationHook {
    void* context;
    // Asked before each allocation: true makes it fail, as if memory had
    // run out. Releases are never asked.
    bool (*refuse)(void* context, size_t bytes);
};

// Installs hook (null: none). The hook is kept by address.
void SetAllocationHook(const AllocationHook* hook);

void* CoreAllocate(size_t bytes);
void* CoreAllocateZeroed(size_t count, size_t size);
void* CoreReallocate(void* block, size_t bytes);
void CoreRelease(void* block);
