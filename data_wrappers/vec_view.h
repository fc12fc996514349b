#pragma once

// The array views are header-only and live in the core library, whose debug printers read
// them; the read data model keeps including them from here.
#include "common/vec_view.h"
