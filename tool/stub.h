// The patcher executable built into the tool as the default stub: the
// program a block is appended to. Empty when the tool was built without one.
#pragma once

#include <stddef.h>

extern const unsigned char BuiltinStub[];
extern const size_t BuiltinStubSize;
