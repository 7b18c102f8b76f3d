// The printer models the raster filter knows, by PPD model name.
#pragma once

#include <cstddef>

// Which paper table and command dialect a model uses.
enum ModelGroup {
    GROUP_C_PRINTER,   // platform C, printers
    GROUP_C_MFP,       // platform C, multifunction printers
    GROUP_Z,           // platform Z
    GROUP_M,           // platform M
};

struct ModelEntry {
    const char* name;  // compared exactly with the PPD's model name
    ModelGroup group;
};

// The model list (example data of this range: 2, 2, 19 and 31 names).
extern const ModelEntry kModelTable[];
extern const size_t kModelTableSize;

// Models with their own toner parameter command or halftone screen.
extern const char* const kModelT6047;
extern const char* const kModelW2815W3926;
extern const char* const kModelW4390QWPlus;

// The QE group, treated apart at several points.
extern const char* const kQeGroupModels[3];
