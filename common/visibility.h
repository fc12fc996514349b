#pragma once

// The one export macro of libplinx_client. The library is built with hidden visibility;
// only what carries PLINX_EXPORT is part of its exported interface. Defined here, in the
// lowest layer, so that every layer that contributes to the exported interface can mark it
// without reaching up into the public API's folder.
#if defined(_WIN32)
#define PLINX_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define PLINX_EXPORT __attribute__((visibility("default")))
#else
#define PLINX_EXPORT
#endif
