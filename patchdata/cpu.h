// What the processor offers beyond the i686 baseline the patcher is built
// for. The fast paths that need more are compiled for it function by
// function and chosen at run time, so the program still runs on old CPUs.
#pragma once

bool CpuHasSse2();
// Carry-less multiplication together with SSE4.1: what CRC folding needs.
bool CpuHasClmul();
