#pragma once

// The one export macro of libplinx_client (PLINX_EXPORT). The library is built with hidden
// visibility; only what carries PLINX_EXPORT is part of its exported interface.
#include "common/visibility.h"
