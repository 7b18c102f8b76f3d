// How the engine's calls log a refusal before they return its code.
#pragma once

#include "lld_types.h"
#include "scani_debug.h"

// Logs that the call was refused for a missing pointer; gives ERROR_NULL_Point.
inline UINT8 refuseNullPointer(const char* call)
{
    scani_debug_msg("<--CImageEffect::%s() with ERROR_NULL_Point\n", call);
    return ERROR_NULL_Point;
}

// Logs that the call was refused for a parameter out of range; gives
// ERROR_ParameterInvalid.
inline UINT8 refuseInvalidParameter(const char* call)
{
    scani_debug_msg("<--CImageEffect::%s() with ERROR_ParameterInvalid\n", call);
    return ERROR_ParameterInvalid;
}
