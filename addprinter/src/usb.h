// USB transports of the installer: the shared libusb context, the control
// and bulk transports, the hot-plug holder and their helpers.
#pragma once

#include <atomic>
#include <vector>

// Hands a control transfer's reply to a waiting caller: stores data into out,
// then raises done. An empty out means the transfer failed.
void ep0_cb(std::vector<unsigned char> data, std::vector<unsigned char>& out, std::atomic<bool>& done);

// Turns a USB string descriptor (length byte, type byte, UTF-16LE units)
// into an 8-bit text: the low byte of each unit, at most dst_len - 1 of
// them, NUL-terminated. Too short a source or destination gives "".
void utf16le_to_string(unsigned char* src, int src_len, char* dst, int dst_len);
