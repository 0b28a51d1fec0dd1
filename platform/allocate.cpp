/*
 * Routes allocation to malloc, calloc and realloc unless the hook set by SetAllocationHook refuses
 * the byte count, in which case null comes back; release always goes straight to free.
 */
#include "platform/allocate.h"

#include <stdlib.h>

static const AllocationHook* Hook;

void SetAllocationHook(const AllocationHook* hook) { Hook = hook; }

static bool Refused(size_t bytes) { return Hook && Hook->refuse(Hook->context, bytes); }

void* CoreAllocate(size_t bytes) { return Refused(bytes) ? 0 : malloc(bytes); }

void* CoreAllocateZeroed(size_t count, size_t size) {
    return Refused(count * size) ? 0 : calloc(count, size);
}

void* CoreReallocate(void* block, size_t bytes) {
    return Refused(bytes) ? 0 : realloc(block, bytes);
}

void CoreRelease(void* block) { free(block); }
