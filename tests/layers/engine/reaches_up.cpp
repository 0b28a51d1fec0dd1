// A fixture for the layer check, never compiled: an engine file that
// reaches into the dialogs and the OS. The check must refuse it.
#include <windows.h>

#include "ui/patcher.h"
