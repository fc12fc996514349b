// The shared library libplinx_client is linked from the layer libraries (whole archive); this
// translation unit only gives the target a source of its own. Its exported interface is what
// carries PLINX_EXPORT in the headers under api/include/plinx/.
#include "plinx/visibility.h"
