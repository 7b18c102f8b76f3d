// The shared USB helpers: reply hand-over and string descriptor text.
#include "usb.h"

#include <algorithm>

void ep0_cb(std::vector<unsigned char> data, std::vector<unsigned char>& out, std::atomic<bool>& done)
{
    out = std::move(data);
    done.store(true);
}

void utf16le_to_string(unsigned char* src, int src_len, char* dst, int dst_len)
{
    if (dst == nullptr || dst_len < 1)
        return;
    if (src == nullptr || src_len < 3 || dst_len < 2) {
        dst[0] = '\0';
        return;
    }
    const int count = std::min((src_len - 1) / 2, dst_len - 1);
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<char>(src[2 + 2 * i]);
    dst[count] = '\0';
}
