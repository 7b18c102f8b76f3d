// Byte-order helpers of the driver: 16- and 32-bit values at a byte address.
#pragma once

#include "lld_types.h"

// Least significant byte first (the A3 dialect, BMP files).
inline void putLE16(BYTE* b, UINT16 v)
{
    b[0] = static_cast<BYTE>(v);
    b[1] = static_cast<BYTE>(v >> 8);
}

inline void putLE32(BYTE* b, UINT32 v)
{
    putLE16(b, static_cast<UINT16>(v));
    putLE16(b + 2, static_cast<UINT16>(v >> 16));
}

inline UINT16 getLE16(const BYTE* b)
{
    return static_cast<UINT16>(b[0] | (b[1] << 8));
}

inline UINT32 getLE32(const BYTE* b)
{
    return UINT32(getLE16(b)) | (UINT32(getLE16(b + 2)) << 16);
}

// Most significant byte first (the 32-byte dialect).
inline void putBE32(BYTE* b, UINT32 v)
{
    b[0] = static_cast<BYTE>(v >> 24);
    b[1] = static_cast<BYTE>(v >> 16);
    b[2] = static_cast<BYTE>(v >> 8);
    b[3] = static_cast<BYTE>(v);
}

inline UINT32 getBE32(const BYTE* b)
{
    return (UINT32(b[0]) << 24) | (UINT32(b[1]) << 16) | (UINT32(b[2]) << 8) | UINT32(b[3]);
}
