// Value-to-text-key tables of the scan enumerations: which UI string key shows each value.
#pragma once

#include <cstddef>

#include "Common/ScanOptions.h"
#include "Common/ScanTypes.h"

namespace kovrel {

// One row: an enumeration value and the key of its text in the UI string table.
struct TextKey {
    int value;
    int key;
};

// One row of the resolution table; looked up with the resolution ordering.
struct ResolutionTextKey {
    Resolution value;
    int key;
};

constexpr TextKey SourceTextKeys[] = {
    {0, 202}, {1, 11}, {2, 12}, {3, 98}, {4, 8}, {5, 9}, {6, 10},
};

constexpr TextKey ColorModeTextKeys[] = {
    {0, 202}, {1, 13}, {2, 14}, {3, 15},
};

// Units are a fixed switch: any other value has the empty text.
constexpr TextKey UnitTextKeys[] = {
    {0, 271}, {1, 272}, {2, 270},
};

// Jpeg (1) and Xps (6) have no row.
constexpr TextKey FormatTextKeys[] = {
    {0, 170}, {2, 171}, {3, 173}, {4, 174}, {5, 201}, {7, 322}, {8, 323},
};

constexpr TextKey OriDirectionTextKeys[] = {
    {0, 257}, {1, 80}, {2, 83}, {3, 81}, {4, 82},
};

constexpr TextKey FlipDirectionTextKeys[] = {
    {0, 257}, {1, 86}, {2, 87}, {3, 84}, {4, 85},
};

// 62 rows: 0..58, 61, 63 and 254. 39/40 share key 60, 54/55 share key 416.
constexpr TextKey PaperTextKeys[] = {
    {0, 188},  {1, 25},   {2, 26},   {3, 27},   {4, 28},   {5, 46},   {6, 47},   {7, 33},
    {8, 34},   {9, 411},  {10, 29},  {11, 30},  {12, 31},  {13, 32},  {14, 48},  {15, 49},
    {16, 50},  {17, 53},  {18, 54},  {19, 51},  {20, 52},  {21, 55},  {22, 56},  {23, 44},
    {24, 418}, {25, 419}, {26, 45},  {27, 421}, {28, 43},  {29, 41},  {30, 42},  {31, 423},
    {32, 422}, {33, 414}, {34, 415}, {35, 420}, {36, 57},  {37, 58},  {38, 59},  {39, 60},
    {40, 60},  {41, 62},  {42, 63},  {43, 64},  {44, 65},  {45, 66},  {46, 67},  {47, 68},
    {48, 69},  {49, 70},  {50, 71},  {51, 72},  {52, 73},  {53, 74},  {54, 416}, {55, 416},
    {56, 37},  {57, 40},  {58, 255}, {61, 38},  {63, 39},  {254, 256},
};

// Searched with kovrel::operator< on resolutions, so 105x15 finds the row of 75x75.
constexpr ResolutionTextKey DpiTextKeys[] = {
    {DPI_75, 16}, {DPI_150, 18}, {DPI_200, 19}, {DPI_300, 20},
    {DPI_400, 21}, {DPI_600, 23}, {DPI_1200, 24},
};

// Full message of a scan status (38 rows).
constexpr TextKey StatusMessageKeys[] = {
    {4, 97},    {129, 139}, {130, 141}, {131, 162}, {132, 197}, {133, 143}, {134, 146},
    {135, 152}, {136, 154}, {137, 148}, {138, 193}, {139, 156}, {140, 210}, {141, 158},
    {142, 158}, {143, 229}, {144, 228}, {145, 231}, {146, 232}, {147, 233}, {148, 234},
    {149, 235}, {150, 236}, {151, 237}, {152, 238}, {153, 239}, {154, 240}, {155, 241},
    {156, 242}, {157, 243}, {158, 160}, {159, 244}, {160, 245}, {161, 246}, {162, 214},
    {164, 248}, {165, 144}, {166, 216},
};

// Short (scan log) title of a scan status (20 rows).
constexpr TextKey StatusTitleKeys[] = {
    {4, 97},    {129, 140}, {130, 142}, {131, 163}, {132, 198}, {133, 145}, {134, 147},
    {135, 153}, {136, 155}, {137, 149}, {138, 194}, {139, 157}, {140, 211}, {141, 159},
    {142, 159}, {143, 249}, {144, 249}, {158, 161}, {162, 215}, {166, 217},
};

constexpr TextKey CompressLevelTextKeys[] = {
    {0, 257}, {1, 317}, {2, 318}, {3, 316}, {4, 315}, {5, 319},
};

constexpr TextKey MultiTypeTextKeys[] = {
    {0, 358}, {1, 359}, {2, 360}, {3, 362}, {4, 361},
};

constexpr TextKey ImgMergeTextKeys[] = {
    {0, 257}, {1, 367}, {2, 368}, {3, 369},
};

constexpr TextKey ImgSplitTextKeys[] = {
    {0, 257}, {1, 276}, {2, 277}, {3, 372},
};

constexpr TextKey OriDocSeqTextKeys[] = {
    {0, 377}, {1, 376}, {2, 379}, {3, 378},
};

// 0 has no row.
constexpr TextKey ColorCorrectTextKeys[] = {
    {1, 260}, {2, 383}, {3, 262},
};

constexpr TextKey FilterTypeTextKeys[] = {
    {0, 257}, {1, 263}, {2, 264}, {3, 265}, {4, 275}, {5, 266},
};

constexpr TextKey MassConvertTextKeys[] = {
    {0, 315}, {1, 354}, {2, 317},
};

constexpr TextKey UnderColorRemovalTextKeys[] = {
    {0, 257}, {1, 301},
};

constexpr TextKey NoiseTextKeys[] = {
    {0, 259}, {1, 258},
};

constexpr TextKey AdjustModeTextKeys[] = {
    {0, 202}, {1, 365},
};

// Slider titles of the adjustment kinds.
constexpr TextKey AdjustItemTitleKeys[] = {
    {0, 128}, {1, 120}, {2, 121}, {3, 129},
};

// Text key of a value in a table, or -1 when the table has no row for it.
template <std::size_t N>
constexpr int textKeyOf(const TextKey (&table)[N], int value)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].value == value)
            return table[i].key;
    }
    return -1;
}

// Text key of a resolution: the row whose resolution is equivalent under operator<, or -1.
int dpiTextKeyOf(const Resolution& value);

}  // namespace kovrel
