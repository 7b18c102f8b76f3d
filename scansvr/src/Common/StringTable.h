// The receiver's user-visible texts, looked up by number.
#pragma once

#include <QString>

// One text of the table: UTF-8, NUL-terminated.
struct StringRecord {
    int id;
    char text[256];
};

// The table compiled into the program; records need not be ordered by id.
extern const StringRecord g_stringCH[];
extern const int g_stringCHCount;

// The text of id: "string is empty" above 133, "string is not defined"
// for an id without a record.
QString GetString(int id);
