// The 8-bit marker, for the tool and the tests only. It lives in a file of
// its own so that the patcher, which never references it, links no copy.
#include "patchdata/patchdata.h"

const uint8_t PatchMarkerBytes[MarkerLength] = {'@', '.', '_', 'P', '-', 'D',
                                                'A', 'T', 'A', '_', '.', '@'};
