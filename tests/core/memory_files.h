// The in-memory file layer now lives beside the others, in the platform
// layer, since the tool runs ops through it too; tests keep this name.
#pragma once

#include "platform/memory_files.h"
