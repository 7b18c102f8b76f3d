// The printer models the raster filter knows. The names are example data of
// this product range; only their grouping and the special names matter to
// the filter.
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
    // platform C printers
    {"Kovrel QZ5274 Series", GROUP_C_PRINTER},
    {"Kovrel QZ5280 Series", GROUP_C_PRINTER},
    // platform C multifunction printers
    {"Kovrel QZ5274MFP Series", GROUP_C_MFP},
    {"Kovrel QZ5280MFP Series", GROUP_C_MFP},
    // platform Z
    {"Kovrel KV6158 Series", GROUP_Z},
    {"Kovrel KV6160 Series", GROUP_Z},
    {"Kovrel KV6162 Series", GROUP_Z},
    {"Kovrel KV6170 Series", GROUP_Z},
    {"Kovrel KV6172 Series", GROUP_Z},
    {"Kovrel KVW7426 Series", GROUP_Z},
    {"Kovrel KVW7430 Series", GROUP_Z},
    {"Kovrel KVW7440 Series", GROUP_Z},
    {"Kovrel KVW7442 Series", GROUP_Z},
    {"Kovrel T6047 Series", GROUP_Z},
    {"Kovrel T6050 Series", GROUP_Z},
    {"Kovrel T6052 Series", GROUP_Z},
    {"Kovrel W2815-W3926 Series", GROUP_Z},
    {"Kovrel W4390 Series", GROUP_Z},
    {"Kovrel W4390QW Plus Series", GROUP_Z},
    {"Kovrel W4392 Series", GROUP_Z},
    {"Kovrel QE517LQN Series", GROUP_Z},
    {"Kovrel QE517N Series", GROUP_Z},
    {"Kovrel QE582LQN Series", GROUP_Z},
    // platform M
    {"Kovrel KV4583 Series", GROUP_M},
    {"Kovrel KV4585 Series", GROUP_M},
    {"Kovrel KV4587 Series", GROUP_M},
    {"Kovrel KV4589 Series", GROUP_M},
    {"Kovrel KV4591 Series", GROUP_M},
    {"Kovrel KV4593 Series", GROUP_M},
    {"Kovrel KV4595 Series", GROUP_M},
    {"Kovrel KV4597 Series", GROUP_M},
    {"Kovrel KV4599 Series", GROUP_M},
    {"Kovrel KV4601 Series", GROUP_M},
    {"Kovrel KV4603 Series", GROUP_M},
    {"Kovrel KV4605 Series", GROUP_M},
    {"Kovrel KV4607 Series", GROUP_M},
    {"Kovrel KV4609 Series", GROUP_M},
    {"Kovrel KV4611 Series", GROUP_M},
    {"Kovrel KVW8719 Series", GROUP_M},
    {"Kovrel KVW8721 Series", GROUP_M},
    {"Kovrel KVW8723 Series", GROUP_M},
    {"Kovrel KVW8725 Series", GROUP_M},
    {"Kovrel KVW8727 Series", GROUP_M},
    {"Kovrel KVW8729 Series", GROUP_M},
    {"Kovrel KVW8731 Series", GROUP_M},
    {"Kovrel KVW8733 Series", GROUP_M},
    {"Kovrel KVW8735 Series", GROUP_M},
    {"Kovrel KVW8737 Series", GROUP_M},
    {"Kovrel KVW8739 Series", GROUP_M},
    {"Kovrel M3310 Series", GROUP_M},
    {"Kovrel M3312 Series", GROUP_M},
    {"Kovrel M3314 Series", GROUP_M},
    {"Kovrel M3316 Series", GROUP_M},
    {"Kovrel M3318 Series", GROUP_M},
};

const size_t kModelTableSize = sizeof kModelTable / sizeof kModelTable[0];
