// PJL text lines of the job start: time, owner, user, job name and PIN.
#include "pjl_text.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "cups_binding.h"
#include "filter_options.h"

// Builds the PJL lines that identify a job: its time, sender, name and, for PIN print, its
// password. GetPinPrintPJL works from the filter's argument vector: it gets the digits from
// ispinPrint, cuts names to their tail with Getsubtext and passes values through pjl_quoted_value
// before they are put between quotes. ispinPrint reads the job's option text first and turns to
// the PPD defaults through GetSelectOption. Cutting counts characters, not bytes, so it depends on
// the process's locale.
void GetSendTimePJL(std::string* out) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[64];
    snprintf(text, sizeof text, "%02d:%02d:%02d:%02d:%04d\r\n", local.tm_min, local.tm_hour,
             local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    *out = text;
}

std::wstring char_to_wchar(const std::string& src) {
    // One element more than the 1024 characters converted at most, so a terminator always fits.
    std::vector<wchar_t> wide(1025, L'\0');
    const size_t n = mbstowcs(wide.data(), src.c_str(), 1024);
    // Bytes that are invalid in the current locale give an empty result, which sends Getsubtext to
    // its byte-wise fallback.
    if (n == static_cast<size_t>(-1)) return std::wstring();
    return std::wstring(wide.data(), n);
}

std::string wchar_to_char(const std::wstring& src) {
    // The first call only measures the length in bytes, without the terminator.
    const size_t needed = wcstombs(nullptr, src.c_str(), 0);
    if (needed == static_cast<size_t>(-1)) return std::string();
    std::vector<char> out(needed + 1, '\0');
    wcstombs(out.data(), src.c_str(), needed + 1);
    return std::string(out.data(), needed);
}

std::wstring GetSubwstrend(const std::wstring& src, size_t n) {
    return src.size() > n ? src.substr(src.size() - n) : src;
}

std::string GetSubstrend(const std::string& src, size_t n) {
    return src.size() > n ? src.substr(src.size() - n) : src;
}

std::string Getsubtext(size_t n, const std::string& src) {
    std::string dest = wchar_to_char(GetSubwstrend(char_to_wchar(src), n));
    // A one-letter name also lands here and comes out unchanged, being shorter than 48 bytes.
    if (dest.size() < 2) dest = GetSubstrend(src, 48);
    return dest;
}

std::string pjl_quoted_value(const std::string& value) {
    std::string safe = value;
    for (char& c : safe) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for < 0x20 and
        // turn non-ASCII text into underscores.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || u < 0x20 || u == 0x7F) c = '_';
    }
    return safe;
}

void GetSelectOption(const char* opt_str, std::string* opt_value) {
    if (!opt_str || !opt_value) {
        fputs("-->invalid parameter!\n", stderr);
        return;
    }
    const char* ppdName = getenv("PPD");
    ppd_file_t* ppd = ppdName ? pfppdOpenFile(ppdName) : nullptr;
    if (!ppd) return;
    ppd_option_t* opt = pfppdFindOption(ppd, opt_str);
    if (opt) {
        fprintf(stderr, "-->opt_str:%s, opt->defchoices :%s.\n", opt_str, opt->defchoice);
        *opt_value = opt->defchoice;
    }
    // Closing releases the option record, so the choice has to be copied out before this.
    pfppdClose(ppd);
}

bool ispinPrint(const char* parameter, std::string* pinpasswd) {
    if (!parameter || !pinpasswd) {
        fputs("-->invalid parameter!\n", stderr);
        return false;
    }
    // Must come before the next test, because "noLockedPinPrint" also contains "LockedPinPrint".
    if (strcasestr(parameter, "noLockedPinPrint")) return false;
    if (strstr(parameter, "LockedPinPrint")) {
        // "LockedPinPrint=False" turns PIN print off, as the word's value says.
        if (option_has_false_value(parameter, "LockedPinPrint")) return false;
        // Takes one character per digit: "PinNum1=4" adds '4'. A digit missing from the options
        // comes from the PPD default.
        for (int k = 1; k <= 4; ++k) {
            const std::string key = "PinNum" + std::to_string(k);
            const char* at = strstr(parameter, key.c_str());
            const char* eq = at ? strchr(at, '=') : nullptr;
            if (eq && eq[1]) {
                pinpasswd->push_back(eq[1]);
            } else {
                std::string def;
                GetSelectOption(key.c_str(), &def);
                *pinpasswd += def;
            }
        }
        return true;
    }
    std::string def;
    GetSelectOption("LockedPinPrint", &def);
    // With no PPD or no such option def stays empty, which means no PIN print.
    if (strcasecmp(def.c_str(), "True") != 0) return false;
    for (int k = 1; k <= 4; ++k) {
        std::string digit;
        GetSelectOption(("PinNum" + std::to_string(k)).c_str(), &digit);
        *pinpasswd += digit;
    }
    return true;
}

void GetPinPrintPJL(char* const* argv, std::string* PinPrintPJL, bool isneedjobowner) {
    if (!argv || !PinPrintPJL) {
        fputs("-->invalid parameter!\n", stderr);
        return;
    }
    std::string pin;
    const bool pinPrint = ispinPrint(argv[5], &pin);
    if (!pinPrint) fputs("-->pin print isn't need!\n", stderr);

    if (isneedjobowner) {
        // Zero-filled and passed with one byte less, so the name stays terminated even when it is
        // cut.
        char host[HOST_NAME_MAX + 1] = "";
        gethostname(host, sizeof host - 1);
        const std::string owner = Getsubtext(63, std::string("kv") + host);
        *PinPrintPJL += "@PJL SET JOBOWNER=\"" + pjl_quoted_value(owner) + "\"\n";
    } else {
        PinPrintPJL->clear();
    }

    const std::string user = Getsubtext(20, argv[2] ? argv[2] : "");
    *PinPrintPJL += "@PJL SET USERNAME=\"" + pjl_quoted_value(user) + "\"\n";

    std::string title = argv[3] ? argv[3] : "";
    const size_t slash = title.rfind('/');
    if (slash != std::string::npos) title = title.substr(slash + 1);
    // A title such as "docs/" is empty once its path is removed; the first argument then serves as
    // job name.
    if (title.empty()) title = argv[1] ? argv[1] : "";
    *PinPrintPJL += "@PJL SET JOBNAME=\"" + pjl_quoted_value(Getsubtext(256, title)) + "\"\n";

    if (pinPrint) {
        *PinPrintPJL += "@PJL SET PINJOBNAME=\"" + pjl_quoted_value(user) + "\"\n";
        *PinPrintPJL += "@PJL SET JOBPASSWORD=\"" + pjl_quoted_value(pin) + "\"\n";
    }
}
