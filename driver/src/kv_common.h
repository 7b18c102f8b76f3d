// Small helpers of the PDF filter: status lines, option truth words, file
// tests, child exit reports, the device URI and the printer's device id.
#pragma once

#include <cstddef>

// Writes the bytes as "%02x " with a line end after every 16th byte.
void log_buf(const unsigned char* buf, size_t len);
// Writes every argument on a DEBUG line, then the joined command line.
void log_argv(int argc, const char* const* argv, const char* message);
// Replaces line feeds and carriage returns by '?' in place.
void clear_up_str(char* str);

// 0 when at least one byte can be read, 1 when the file is empty, -1 when
// it cannot be opened.
int is_empty(const char* path);
// True when the file exists and is readable.
bool is_access(const char* path);

// "yes", "on", "true" (any case) / "no", "off", "false" (any case).
bool is_true(const char* value);
bool is_false(const char* value);
bool is_odd(int n);

// Reports how a child ended; 0 for a clean exit, else the exit code or
// signal number (errno for a failed wait).
int report_wait_status(int wait_pid, const char* wait_process_name, int wait_status);
void debug_line(int line);

// The DEVICE_URI environment value, or nullptr with an ERROR line.
const char* get_device_uri();

// Asks the backend for the IEEE-1284 device id over the CUPS side channel.
// *device_id_len holds the capacity of device_id on entry and the length
// read on return. Returns 0, or -1 with an empty buffer.
int query_1284_device_id(char* device_id, int* device_id_len, bool need_wait_response);

// Value of one hexadecimal digit, or -1.
int kv_hex2dec(char c);
// Decodes %XX escapes in place; a '%' without two hex digits is kept.
char* kv_urldecode(char* url);
// Splits a device URI of the form scheme://host/model?serial=...&... into
// the model and the serial number (not terminated, lengths stored). Each
// buffer holds *len bytes on entry; a part that does not fit is cut.
// Returns 1.
int get_model_serial_from_device_uri(char* device_uri, char* model, int* model_len, char* serial, int* serial_len);
