// Copying texts into the fixed-width, NUL-terminated fields of the public records.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace bxdrv {

// Copies src into field, cut to the field's width less one byte; the rest of the field is zeroed.
template <std::size_t N>
void copyText(char (&field)[N], std::string_view src)
{
    static_assert(N > 0, "field without room");
    std::memset(field, 0, N);
    std::memcpy(field, src.data(), src.size() < N - 1 ? src.size() : N - 1);
}

// The text of a field: up to its first zero byte, at most its width.
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace bxdrv
