// Paper tables of the printer families and their lookups.
#include "paper_table.h"

#include <strings.h>

#include <cstring>

#include "model_table.h"

// name, points W x H, device pixels W x H, code, margins X, Y
#define ROW(name, pw, ph, dw, dh, code) {pw, ph, dw, dh, code, 0, 0, name}
// The name is written first in a row but stored last, because the initialiser must follow the
// member order of PAPER_SIZE_INFO. It may have at most 14 characters, since strPageSize also holds
// the terminating zero. The margins shift an image that is smaller than the sheet: the
// multifunction "Postcard" row has 1896 x 3024 pixels, offset by 240 and 120.
#define ROWM(name, pw, ph, dw, dh, code, mx, my) {pw, ph, dw, dh, code, mx, my, name}
// The lookups know no table length and stop only at a width of -1, so a table must end with this
// row or they would read past it.
#define END_ROW {-1, -1, 0, 0, 0, 0, 0, ""}

// Platform C printers. The second "B6" row is never found: lookups stop at
// the first.
const PAPER_SIZE_INFO gPaperSizeArray_QZ5274[] = {
    ROW("A5", 420, 595, 3328, 4736, 6),
    ROW("Letter", 612, 792, 4928, 6364, 0),
    ROW("A4", 595, 842, 4800, 6780, 1),
    ROW("A6", 298, 420, 2304, 3260, 24),
    ROW("B5", 516, 729, 4128, 5835, 3),
    ROW("IOSB5", 499, 709, 3968, 5670, 25),
    ROW("B6", 354, 499, 2784, 3922, 31),
    ROW("Executive", 522, 756, 4192, 6064, 10),
    ROW("Statement", 396, 612, 3136, 4864, 12),
    ROW("Folio", 612, 936, 4928, 7560, 26),
    ROW("Oficio", 612, 972, 4928, 7866, 27),
    ROW("Postcard", 283, 420, 2176, 3260, 8),
    ROW("EnvMonarch", 279, 540, 2144, 4264, 11),
    ROW("EnvDL", 312, 624, 2432, 4961, 14),
    ROW("EnvC5", 459, 649, 3648, 5174, 15),
    ROW("Com10Envelope", 297, 684, 2304, 5464, 16),
    ROW("EnvC6", 323, 459, 2528, 3591, 28),
    ROW("ZL", 340, 652, 2656, 5197, 29),
    ROW("B6", 354, 499, 2784, 3922, 30),
    ROW("Legal", 612, 1008, 4928, 8164, 2),
    ROW("Big32K", 383, 553, 3008, 4371, 23),
    ROW("Big16K", 553, 765, 4448, 6142, 21),
    ROW("32K", 369, 524, 2912, 4134, 22),
    ROW("16K", 524, 737, 4192, 5906, 20),
    END_ROW,
};

// Platform C multifunction printers.
const PAPER_SIZE_INFO gPaperSizeArray_QZ5274MFP[] = {
    ROW("A5", 420, 595, 3312, 4720, 6),
    ROW("Letter", 612, 792, 4912, 6364, 0),
    ROW("A4", 595, 842, 4776, 6782, 1),
    ROW("A6", 298, 420, 2296, 3260, 24),
    ROW("B5", 516, 729, 4112, 5835, 3),
    ROW("IOSB5", 499, 709, 3968, 5669, 25),
    ROW("B6", 354, 499, 2760, 3921, 31),
    ROW("Executive", 522, 756, 4168, 6064, 10),
    ROW("Statement", 396, 612, 3112, 4864, 12),
    ROW("Folio", 612, 936, 4912, 7564, 26),
    ROW("Oficio", 612, 972, 4920, 7866, 27),
    ROWM("Postcard", 283, 420, 1896, 3024, 8, 240, 120),
    ROWM("EnvMonarch", 279, 540, 1856, 4028, 11, 240, 120),
    ROWM("EnvDL", 312, 624, 2128, 4724, 14, 240, 120),
    ROWM("EnvC5", 459, 649, 3360, 4937, 15, 240, 120),
    ROWM("Com10Envelope", 297, 684, 2008, 5228, 16, 240, 120),
    ROWM("EnvC6", 323, 459, 2224, 3354, 28, 240, 120),
    ROW("ZL", 340, 652, 2648, 5197, 29),
    ROW("Legal", 612, 1008, 4912, 8164, 2),
    ROW("Big32K", 383, 553, 3000, 4370, 23),
    ROW("Big16K", 553, 765, 4424, 6142, 21),
    ROW("32K", 369, 524, 2888, 4134, 22),
    ROW("16K", 524, 737, 4184, 5906, 20),
    END_ROW,
};

// Platform Z.
const PAPER_SIZE_INFO gPaperSizeArray_KV6158_KVW7426[] = {
    ROW("A5", 420, 595, 3264, 4736, 11),
    ROW("A4", 595, 842, 4736, 6784, 1),
    ROW("Letter", 612, 792, 4864, 6368, 2),
    ROW("Legal", 612, 1008, 4864, 8176, 4),
    ROW("B5", 516, 729, 4064, 5856, 5),
    ROW("EnvMonarch", 279, 540, 2112, 4264, 6),
    ROW("EnvDL", 312, 624, 2368, 4968, 7),
    ROW("EnvC5", 459, 649, 3616, 5176, 8),
    ROW("Com10Envelope", 297, 684, 2240, 5464, 9),
    ROW("JPNPostcard", 283, 420, 2144, 3264, 12),
    ROW("16K", 524, 737, 4160, 5920, 14),
    ROW("Big16K", 553, 765, 4384, 6144, 15),
    ROW("32K", 369, 524, 2848, 4136, 16),
    ROW("Big32K", 383, 553, 2976, 4376, 17),
    ROW("A6", 298, 420, 2272, 3264, 19),
    ROW("IOSB5", 499, 709, 3936, 5696, 20),
    ROW("Executive", 522, 756, 4128, 6080, 21),
    ROW("Folio", 612, 936, 4864, 7560, 22),
    ROW("Oficio", 612, 972, 4864, 7872, 23),
    ROW("Statement", 396, 612, 3072, 4864, 24),
    ROW("EnvC6", 323, 459, 2464, 3592, 25),
    ROW("ZL", 340, 652, 2624, 5200, 26),
    ROW("B6", 354, 499, 2720, 3928, 28),
    ROW("Postcard", 419, 566, 3264, 4512, 29),
    ROW("A3", 842, 1191, 6784, 9688, 35),
    ROW("11\xC3\x97" "17", 792, 1224, 6368, 9976, 44),
    ROW("8K", 765, 1106, 6144, 8984, 45),
    ROW("B4", 729, 1032, 5856, 8368, 67),
    ROW("EnvC4", 649, 919, 5184, 7424, 73),
    END_ROW,
};

// Platform M.
const PAPER_SIZE_INFO gPaperSizeArray_KV4583_KVW8719[] = {
    ROW("A5", 420, 595, 3264, 4736, 11),
    ROW("A4", 595, 842, 4736, 6784, 9),
    ROW("Letter", 612, 792, 4864, 6368, 1),
    ROW("Legal", 612, 1008, 4864, 8192, 5),
    ROW("B5", 516, 729, 4064, 5856, 13),
    ROW("EnvMonarch", 279, 540, 2112, 4288, 37),
    ROW("EnvDL", 312, 624, 2368, 4992, 27),
    ROW("EnvC5", 459, 649, 3616, 5184, 28),
    ROW("Com10Envelope", 297, 684, 2240, 5472, 20),
    ROW("Postcard", 283, 420, 2144, 3264, 43),
    ROW("16K", 524, 737, 4160, 5920, 263),
    ROW("Big16K", 553, 765, 4384, 6144, 264),
    ROW("32K", 369, 524, 2848, 4160, 266),
    ROW("Big32K", 383, 553, 2976, 4384, 260),
    ROW("A6", 298, 420, 2272, 3264, 70),
    ROW("IOSB5", 499, 709, 3936, 5696, 34),
    ROW("Executive", 522, 756, 4128, 6080, 7),
    ROW("Folio", 612, 936, 4864, 7584, 14),
    ROW("Oficio", 612, 972, 4864, 7872, 269),
    ROW("Statement", 396, 612, 3072, 4864, 6),
    ROW("EnvC6", 323, 459, 2464, 3616, 31),
    ROW("ZL", 340, 652, 2624, 5216, 270),
    ROW("B6", 354, 499, 2720, 3936, 271),
    END_ROW,
};

// Searches the model list from the start and lets the group of the matching entry choose table and
// platform together. The two platform C groups share platform 1 but not their table: A4 is 4800 x
// 6780 pixels for printers and 4776 x 6782 for multifunction models. The result points to one of
// the constant tables above, so the caller has nothing to free.
const PAPER_SIZE_INFO* GetPaperSizeArray(const char* pPPDFile, int* pPlatform) {
    // These values stand when the name is null or not listed. Both index lookups accept the null
    // table and answer -1 for it.
    int platform = 0;
    const PAPER_SIZE_INFO* table = nullptr;
    if (pPPDFile) {
        for (size_t i = 0; i < kModelTableSize; ++i) {
            // The comparison is case-sensitive and covers the whole name, so a name with an added
            // suffix does not match.
            if (std::strcmp(pPPDFile, kModelTable[i].name) != 0) continue;
            switch (kModelTable[i].group) {
            case GROUP_C_PRINTER: table = gPaperSizeArray_QZ5274; platform = 1; break;
            case GROUP_C_MFP: table = gPaperSizeArray_QZ5274MFP; platform = 1; break;
            case GROUP_Z: table = gPaperSizeArray_KV6158_KVW7426; platform = 2; break;
            case GROUP_M: table = gPaperSizeArray_KV4583_KVW8719; platform = 3; break;
            }
            // The breaks inside the switch leave only the switch; this one ends the search, so the
            // first entry with the name decides.
            break;
        }
    }
    // Reached on every path, so a caller that passes pPlatform gets a defined value even for an
    // unknown model.
    if (pPlatform) *pPlatform = platform;
    return table;
}

// Both sides must match to the point, without tolerance and without trying the turned sheet: 595 x
// 842 finds A4, while 842 x 595 or 595 x 841 gives -1 in the platform C tables. When rows share a
// size the earlier one wins, so 354 x 499 in the platform C printer table gives index 6 with code
// 31.
int GetPaperArrayIndex(const uint32_t cupsPaperSize[2], const PAPER_SIZE_INFO* paperTypeArray,
                       int* /*pFeed*/) {
    if (!cupsPaperSize || !paperTypeArray) return -1;
    for (int i = 0; paperTypeArray[i].cupsPaperW != -1; ++i) {
        // The casts make the comparison unsigned on both sides. The end row never gets here, where
        // its -1 would become 4294967295.
        if (static_cast<uint32_t>(paperTypeArray[i].cupsPaperW) == cupsPaperSize[0] &&
            static_cast<uint32_t>(paperTypeArray[i].cupsPaperH) == cupsPaperSize[1])
            return i;
    }
    return -1;
}

// The table's name is the text searched and medianame the part looked for, so the order of rows
// matters. "B5" is also contained in "IOSB5" and finds its own row only because that row stands
// earlier. An empty medianame is contained in every name and gives index 0.
int GetPaperArrayIndexbyPaperName(const PAPER_SIZE_INFO* paperTypeArray, const char* medianame) {
    if (!paperTypeArray || !medianame) return -1;
    // The end row is excluded before its name is looked at, so a name that no row contains falls
    // through to -1.
    for (int i = 0; paperTypeArray[i].cupsPaperW != -1; ++i) {
        if (strcasestr(paperTypeArray[i].strPageSize, medianame)) return i;
    }
    return -1;
}
