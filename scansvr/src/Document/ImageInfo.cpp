// Page record of an opened received file and the entry of a PDF merge list.
#include "Document/ImageInfo.h"

void registerImageInfoType()
{
    static const int id = qRegisterMetaType<tagTImageInfo>("TImageInfo");
    Q_UNUSED(id);
}

int colorTypeOf(int bytesPerLine, int width)
{
    if (width <= 0)
        return 2;
    const long long b = static_cast<long long>(bytesPerLine) * 8 / width;
    if (b >= 3)
        return 0;
    if (b >= 1)
        return 1;
    return 2;
}
