// The printer models the raster filter knows. The list is made at build time
// from the printer model data (driver/models/printer_models.ini); only its
// grouping and the special names below matter to the filter, and the
// special names must be in it.
#include "model_table.h"

const char* const kModelT6047 = "Kovrel T6047 Series";
const char* const kModelW2815W3926 = "Kovrel W2815-W3926 Series";
const char* const kModelW4390QWPlus = "Kovrel W4390QW Plus Series";

const char* const kQeGroupModels[3] = {
    "Kovrel QE517LQN Series",
    "Kovrel QE517N Series",
    "Kovrel QE582LQN Series",
};

const ModelEntry kModelTable[] = {
#include "model_list.inc"
};

const size_t kModelTableSize = sizeof kModelTable / sizeof kModelTable[0];
