// The Windows tool's name for the file layer: the OS's own filling takes
// UTF-8 paths through the wide calls on Windows.
#include "platform/file.h"

const FileLayer* Utf8FileLayer() { return &OsFileLayer; }
