// PJL text lines of the job start: time, owner, user, job name and PIN.
#pragma once

#include <string>

// "%02d:%02d:%02d:%02d:%04d\r\n" with minute, hour, day, month and year.
void GetSendTimePJL(std::string* out);

// Appends the owner, user, job name and (for PIN print) PIN lines built
// from the filter arguments. Every value is made safe for a quoted PJL
// string: a double quote or a control character becomes '_'.
void GetPinPrintPJL(char* const* argv, std::string* PinPrintPJL, bool isneedjobowner);

// Whether the job asks for PIN print; the four PIN digits go to pinpasswd.
bool ispinPrint(const char* parameter, std::string* pinpasswd);

// The default choice of a PPD option (PPD named by $PPD); opt_value is left
// unchanged when the PPD or the option is missing.
void GetSelectOption(const char* opt_str, std::string* opt_value);

// The last n characters of src (in the locale's multibyte encoding); the
// last 48 bytes of src when that gives fewer than 2 bytes.
std::string Getsubtext(size_t n, const std::string& src);
std::wstring GetSubwstrend(const std::wstring& src, size_t n);
std::string GetSubstrend(const std::string& src, size_t n);
std::wstring char_to_wchar(const std::string& src);
std::string wchar_to_char(const std::wstring& src);

// A value made safe for "@PJL SET NAME=\"value\"": no double quote and no
// control character (so no line end) is left in it.
std::string pjl_quoted_value(const std::string& value);
