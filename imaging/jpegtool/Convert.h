// The JPEG tool's conversions, by mode.
#pragma once

#include <string>

#include "Raster.h"

// Exit statuses of the tool.
constexpr int kSuccess = 1;
constexpr int kFailure = 2;
// The input goes beyond the bounds (page size, page count): refused unread.
constexpr int kRefused = 3;

// Converts input into output as mode says (BMP, JPEG or JPG, TIFF or TIF,
// JPEG_BW); the exit status, with the reason of a failure in *error.
int convert(const std::string& mode, const std::string& input, const std::string& output, Failure* error);
