// Small helpers of the PDF filter: status lines, option truth words, file
// tests, child exit reports, the device URI and the printer's device id.
#include "kv_common.h"

#include <cups/sidechannel.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A null buffer skips the loop and leaves just the closing line feed. When len is a multiple of 16
// the last row has already ended itself, so 16 bytes give one row and then an empty line.
void log_buf(const unsigned char* buf, size_t len) {
    for (size_t i = 0; buf && i < len; ++i) {
        fprintf(stderr, "%02x ", static_cast<unsigned>(buf[i]));
        if ((i + 1) % 16 == 0) fputc('\n', stderr);
    }
    fputc('\n', stderr);
}

// The walk stops at argc or at the first null entry, whichever comes first, so a null-terminated
// list stays within its bounds even with too large a count.
void log_argv(int argc, const char* const* argv, const char* message) {
    std::string joined;
    for (int i = 0; argv && i < argc && argv[i]; ++i) {
        if (message)
            fprintf(stderr, "DEBUG: %s argv[%d]:%s\n", message, i, argv[i]);
        else
            fprintf(stderr, "DEBUG: argv[%d]:%s\n", i, argv[i]);
        joined += argv[i];
        joined += ' ';
    }
    // The cut applies to the joined line alone; the lines per argument above it carry the full
    // text.
    if (joined.size() > 8191) joined.resize(8191);
    fprintf(stderr, "cmd is %s\n", joined.c_str());
}

void clear_up_str(char* str) {
    if (!str) return;
    fprintf(stderr, "DEBUG: str: %s\n", str);
    bool changed = false;
    for (char* p = str; *p; ++p) {
        if (*p == '\n' || *p == '\r') {
            *p = '?';
            changed = true;
        }
    }
    if (changed) fprintf(stderr, "DEBUG: str need clear, str:%s\n", str);
}

int is_empty(const char* path) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        const int e = errno;
        fprintf(stderr, "DEBUG: The file \"%s\" can not open with error %d(%s).\n", path ? path : "", e, strerror(e));
        return -1;
    }
    const int c = fgetc(f);
    // errno is saved before fclose, which may set it to something else.
    const int e = errno;
    fclose(f);
    if (c != EOF) return 0;
    fprintf(stderr, "DEBUG: The file \"%s\" is empty with errno %d(%s)\n", path, e, strerror(e));
    return 1;
}

bool is_access(const char* path) {
    if (!path || !*path) {
        fputs("DEBUG: The file path doesn't exist.\n", stderr);
        return false;
    }
    // access() checks with the real user id, not the effective one, which matters in a process
    // where the two differ.
    if (access(path, R_OK) == 0) return true;
    const int e = errno;
    fprintf(stderr, "DEBUG: The file \"%s\" is not access with error %d(%s).\n", path, e, strerror(e));
    return false;
}

// Null and words outside both lists, such as "1", are false here and in is_false as well, so one
// function is not the negation of the other.
bool is_true(const char* value) {
    return value && (!strcasecmp(value, "yes") || !strcasecmp(value, "on") || !strcasecmp(value, "true"));
}

bool is_false(const char* value) {
    return value && (!strcasecmp(value, "no") || !strcasecmp(value, "off") || !strcasecmp(value, "false"));
}

// The remainder of a negative odd number is -1, so comparing with 0 keeps -3 odd where a test for
// 1 would not.
bool is_odd(int n) { return n % 2 != 0; }

// The three kinds of result share one number range: exit code 9 and signal 9 both return 9, and
// the log line alone tells them apart.
int report_wait_status(int wait_pid, const char* wait_process_name, int wait_status) {
    if (wait_pid < 0) {
        const int e = errno;
        fprintf(stderr, "DEBUG: Wait returns an error %d, can not report wait status.\n", e);
        return e;
    }
    const char* name = wait_process_name && *wait_process_name ? wait_process_name : "unknown process";
    if (wait_status == 0) {
        fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) exited with no errors.\n", wait_pid, name);
        return 0;
    }
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        if (sig == SIGTERM)
            fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) was terminated normally with signal %d!\n", wait_pid, name, sig);
        else
            fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) crashed on signal %d!\n", wait_pid, name, sig);
        return sig;
    }
    const int code = WEXITSTATUS(wait_status);
    fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) stopped with status %d!\n", wait_pid, name, code);
    return code;
}

void debug_line(int line) { fprintf(stderr, "DEBUG: LINE %d\n", line); }

const char* get_device_uri() {
    const char* uri = getenv("DEVICE_URI");
    if (!uri) fputs("ERROR: device uri does not exist in the environment variable.\n", stderr);
    return uri;
}

int query_1284_device_id(char* device_id, int* device_id_len, bool need_wait_response) {
    if (!device_id || !device_id_len || *device_id_len <= 0) return -1;
    const int capacity = *device_id_len;
    int len = capacity;
    // Seconds: three hours for a caller that must have the answer, one second for one that can go
    // on without it.
    const double timeout = need_wait_response ? 10800.0 : 1.0;
    const cups_sc_status_t status = cupsSideChannelDoRequest(CUPS_SC_CMD_GET_DEVICE_ID, device_id, &len, timeout);
    if (status == CUPS_SC_STATUS_OK && len > 0) {
        // A full buffer gives up its last byte for the terminator.
        if (len >= capacity) len = capacity - 1;
        device_id[len] = '\0';
        *device_id_len = len;
        return 0;
    }
    // A failed request leaves an empty string and length 0, so old buffer contents cannot pass for
    // an id. Rejected arguments return earlier and leave both outputs untouched.
    device_id[0] = '\0';
    *device_id_len = 0;
    fputs("DEBUG: Failed to get 1284 information.\n", stderr);
    if (status == CUPS_SC_STATUS_IO_ERROR) fputs("ERROR: CUPS_SC_STATUS_IO_ERROR.\n", stderr);
    if (status == CUPS_SC_STATUS_TIMEOUT) fputs("ERROR: CUPS_SC_STATUS_TIMEOUT.\n", stderr);
    return -1;
}

int kv_hex2dec(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char* kv_urldecode(char* url) {
    if (!url) return url;
    // The write position can fall behind the read position but not overtake it, so decoding in
    // place is possible. Decoded text is not scanned again: "%2541" becomes "%41".
    char* out = url;
    for (const char* in = url; *in;) {
        // Both digits are tested before the second is read past the first,
        // so the end of the text is never passed.
        if (in[0] == '%' && kv_hex2dec(in[1]) >= 0 && kv_hex2dec(in[2]) >= 0) {
            *out++ = static_cast<char>(kv_hex2dec(in[1]) * 16 + kv_hex2dec(in[2]));
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return url;
}

namespace {

// The n-th (0-based) non-empty piece of [begin, end) split at `sep`.
std::string piece(const std::string& text, char sep, int n) {
    int index = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = text.find(sep, pos);
        if (next == std::string::npos) next = text.size();
        if (next > pos) {
            if (index == n) return text.substr(pos, next - pos);
            ++index;
        }
        pos = next + 1;
    }
    return std::string();
}

void copy_out(const std::string& value, char* buffer, int* len) {
    if (!len) return;
    const size_t capacity = *len > 0 ? static_cast<size_t>(*len) : 0;
    // A null buffer, or a capacity of zero or less, copies nothing and reports length 0.
    const size_t n = buffer ? std::min(value.size(), capacity) : 0;
    if (n) memcpy(buffer, value.data(), n);
    *len = static_cast<int>(n);
}

}  // namespace

int get_model_serial_from_device_uri(char* device_uri, char* model, int* model_len, char* serial, int* serial_len) {
    std::string modelText, serialText;
    if (device_uri) {
        kv_urldecode(device_uri);
        const std::string third = piece(device_uri, '/', 2);
        const size_t q = third.find('?');
        modelText = third.substr(0, q);
        if (q != std::string::npos) {
            const std::string first = piece(third.substr(q + 1), '&', 0);
            // The value is taken from the first query parameter whatever its name, so the serial
            // has to come first in the query.
            serialText = piece(first, '=', 1);
        }
    }
    copy_out(modelText, model, model_len);
    copy_out(serialText, serial, serial_len);
    return 1;
}
