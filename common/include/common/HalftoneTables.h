// The printers' halftone threshold tables, one copy for every program that
// halftones like the printers (the raster filter, the scan receiver).
// Gives constant threshold matrices, row-major, values 1 to 255: a gray
// pixel (255 white) becomes a dot where it lies below the threshold of the
// cell its line and column fall on (HT_TABLE_600: line mod 16, column mod
// 16). HT_TABLE_2BIG maps an index 0-255 to a 2-bit level.
#pragma once

extern const unsigned char HT_TABLE_600[16][16];
extern const unsigned char HT_TABLE_1200_Z[16][16];
extern const unsigned char HT_TABLE_1200_C[28][28];
extern const unsigned char NEW_HT_TABLE_600_Z_M[96][96];
extern const unsigned char NEW_HT_HALFTONE_1200_Z[96][96];
// Level (0-3) of an index 0-255 in the 2-bit mode.
extern const unsigned char HT_TABLE_2BIG[256];
