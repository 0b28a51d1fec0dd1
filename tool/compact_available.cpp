/*
 * Compact programs are supported here: the check unconditionally answers yes.
 */
#include "tool/diff_choice.h"

bool CompactProgramsAvailable() { return true; }
