// SPDX-License-Identifier: BSD-2-Clause-Patent
// Compiled with the include folders of one driver module: its own header
// must be found (the folders are real), the simulator's must not (driver
// code cannot reach the platform model, even in the host build).
#define PROBE_QUOTE_(X) #X
#define PROBE_QUOTE(X) PROBE_QUOTE_(X)
#include PROBE_QUOTE(OWN_HEADER)

#include "Simulator/Machine.h"
