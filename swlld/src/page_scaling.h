// Fitting and scaling helpers: edge-erase lengths and the chunk plan of the scaling into the output pool.
#pragma once

#include <vector>

#include "lld_types.h"

// Edge-erase length in pixels at resolution of a width in hundredths of a millimetre.
int edgePixels(int resolution, int hundredthsMm);

// Most bytes of input or output one scaling step handles.
constexpr UINT64 kScaleChunkLimit = 104857600;

// One step: input rows and bytes it reads, output rows and bytes it makes.
struct ScaleChunk {
    UINT32 inLines;
    UINT32 outLines;
    UINT64 inBytes;
    UINT64 outBytes;
};

// Splits the scaling of Hi rows of Wi pixels (B bytes each) into Ho rows of
// Wo pixels into steps of at most `capacity` output bytes (and at most
// kScaleChunkLimit input bytes), with the single-precision factors sx and sy
// and the total output `total`.
std::vector<ScaleChunk> planScaleChunks(UINT32 B, UINT32 Wi, UINT32 Hi, UINT32 Wo, UINT32 Ho, float sx, float sy,
                                        UINT64 total, UINT64 capacity);
