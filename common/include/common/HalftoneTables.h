// Threshold tables of the halftoning (row-major, values 1 to 255).
#pragma once

extern const unsigned char HT_TABLE_600[16][16];
extern const unsigned char HT_TABLE_1200_Z[16][16];
extern const unsigned char HT_TABLE_1200_C[28][28];
extern const unsigned char NEW_HT_TABLE_600_Z_M[96][96];
extern const unsigned char NEW_HT_HALFTONE_1200_Z[96][96];
// Level (0-3) of an index 0-255 in the 2-bit mode.
extern const unsigned char HT_TABLE_2BIG[256];
