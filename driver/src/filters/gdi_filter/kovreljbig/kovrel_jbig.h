// JBIG1 (ITU-T T.82) page encoder: one bit plane, one resolution layer.
//
// The image is a packed bitmap, most significant bit leftmost, width / 8
// bytes per line, lines from the top without gaps. The coder uses the
// two-line template, typical prediction of the lowest layer (TPBON), no
// deterministic prediction, and ends every stripe with ESC SDNORM. No image
// header (BIH) is written; the caller carries the image values itself.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives one piece of a finished stripe (length 0 to 4096).
typedef void (*data_out_cb)(unsigned char* data, size_t length, void* ctx);

// Codes `height` lines of `width` pixels in stripes of `l0` lines and hands
// every stripe's pieces to `cb` in order. Returns true when all stripes were
// coded (also for height 0, without calling `cb`); false when `width` is not
// a multiple of 8, `l0` is 0, or coded data could not be kept for lack of
// memory (the stripes before it have been handed out already).
bool kovrel_compress(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                     void* data_out_ctx, data_out_cb cb);

// Codes all lines as one stripe with the state rule of the 8157 printers
// (see kovrel_jbig_internal.h). Height 0 gives just the marker FF 02.
bool kovrel_compress_8157(uint32_t width, uint32_t height, const unsigned char* data,
                          void* data_out_ctx, data_out_cb cb);
