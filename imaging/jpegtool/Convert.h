// The JPEG tool's conversions, by mode.
#pragma once

#include <string>

#include "Raster.h"

// Exit statuses of the tool.
constexpr int kSuccess = 1;
constexpr int kFailure = 2;
// The input goes beyond the bounds (page size, page count): refused unread.
constexpr int kRefused = 3;
// The output could not be made for want of room (its page images do not fit the free space, or writing them
// failed) or of memory: the input may convert another time.
constexpr int kLacking = 4;

// Converts input into output as mode says (BMP, JPEG or JPG, TIFF or TIF,
// JPEG_BW); the exit status, with the reason of a failure in *error.
int convert(const std::string& mode, const std::string& input, const std::string& output, Failure* error);
