// Copies of a target: the backup a run makes before it writes, and putting
// that backup back when the run fails. Both go through a file layer, so that
// a failing disk can be played by a test.
#pragma once

#include <stdint.h>

#include "platform/file.h"

// Makes to a complete copy of the open file from, or leaves nothing under
// that name. The bytes go to to + ".partial" first, reach the disk, and only
// then take the name to, which must not exist: an existing file is never
// replaced. A leftover ".partial" of a run that was killed is removed first;
// the caller holds the run's lock, so no live run owns it. True with the
// copy still open in *copy (for putting it back), false with *error when no
// copy was made.
bool CopyToNewFile(const FileLayer* files, PlatformFile from, const char* to, PlatformFile* copy,
                   uint32_t* error);

enum { RestoreBufferSize = 2 * 65536 };

// Puts the bytes and the size of the open backup back into the open target,
// in place, and checks that target then reads back equal to backup. False
// with *error when it could not, or the two differ. buffer holds
// RestoreBufferSize bytes; a run takes it before the target changes, so
// that putting the original back never waits on memory. Null: taken here.
bool RestoreFromBackup(const FileLayer* files, PlatformFile backup, PlatformFile target,
                       uint8_t* buffer, uint32_t* error);
