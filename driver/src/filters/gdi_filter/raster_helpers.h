// Page rotations and small text and file helpers of the raster filter.
#pragma once

#include <cstdint>
#include <string>

// Rotates an 8-bit gray image (widthBytes x heightPixels) in place by 180
// degrees. Returns 0 without change for an absent buffer or a zero size, or
// when the working copy cannot be had (error chain set); else 1.
int Rotate180(unsigned char* imgBuf, uint32_t widthBytes, uint32_t heightPixels);

// Rotates in place by 90 degrees clockwise: the result has heightPixels
// bytes per line and widthBytes lines; result (line c, column k) is source
// (line heightPixels - 1 - k, column c). Returns 0 without change for an
// absent buffer, a zero size or no memory; else 1.
int Rotate90(unsigned char* imgBuf, uint32_t widthBytes, uint32_t heightPixels);

void SwapUINT(uint32_t* a, uint32_t* b);
void SwapUSHORT(uint16_t* a, uint16_t* b);
// Reverses the bit order of a byte.
uint8_t SwapAByte(uint8_t data);

// Copies standard input into a new private temporary file and gives its
// name (empty when it could not be made).
void Copy_StdinToTempFile(std::string* filename);

// "<ID>_<VERSION_ID>" from the system's os-release file; unchanged when the
// file cannot be read.
void get_os_info(std::string* os_info);

// The job's media name: the value of PageSize, else of Media up to its
// first "(", else empty. False when an argument is absent.
bool Getmediasizename(char* const* argv, std::string* medianame);

// Removes the first occurrence of `srcstr` and everything up to and
// including the next `tok_str`; nothing when no such character follows.
void removestr(std::string* parameters, const char* srcstr, char tok_str);

// Local time as "year-month-day:hour:minute:second.millisecond".
const char* Getcurrenttime();
