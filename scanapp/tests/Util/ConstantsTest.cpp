// Tests of the program-wide constants: template name rule, label colours, named resolutions, path globals.
#include <gtest/gtest.h>

#include <QString>

#include "Common/ScanTypes.h"
#include "Util/AppPaths.h"
#include "Util/SettingLabelColors.h"
#include "Util/TemplateNameRule.h"

namespace {

TEST(Constants, TemplateNamePattern)
{
    // The size counts UTF-16 units, so a character added to or dropped from the pattern fails here
    // even if no sample name below covers it.
    EXPECT_EQ(rx.pattern().size(), 27);
    EXPECT_EQ(rx.caseSensitivity(), Qt::CaseSensitive);
    const char* forbidden[] = {"a/b", "x：y", "末尾。", "it's", "\\", "a:b", "a*b", "q?", "wow!", "\"q\"", "<", ">",
                               "|",   "？",   "！",     ",",    ";",  ".",   "，",  "；", "‘",   "’",    "“", "”"};
    // indexIn gives the position of the first match or -1, so one forbidden character anywhere is
    // enough: "a/b" matches at 1. The empty name has nothing to match and passes.
    for (const char* name : forbidden)
        EXPECT_NE(rx.indexIn(QString::fromUtf8(name)), -1) << name;
    const char* allowed[] = {"Scan 2025", "扫描模板_1", "abc DEF 123", "一般用途", "", "a_b-c"};
    for (const char* name : allowed)
        EXPECT_EQ(rx.indexIn(QString::fromUtf8(name)), -1) << name;
}

TEST(Constants, LabelColours)
{
    EXPECT_EQ(enColor, QString("color: black;"));
    EXPECT_EQ(disColor, QString("color: #A1A5B5;"));
}

TEST(Constants, NamedResolutionsAndEmptyPathGlobals)
{
    EXPECT_TRUE(kovrel::DPI_300 == kovrel::Resolution(300, 300));
    EXPECT_TRUE(kovrel::DPI_75 == kovrel::Resolution(75, 75));
    EXPECT_TRUE(kovrel::DPI_1200 == kovrel::Resolution(1200, 1200));
    // Nothing has run ConfigurePath in this program.
    EXPECT_TRUE(g_DataPath.isEmpty());
    // Empty but not null: a QString built from "" is like this, while a default-constructed one is
    // null.
    EXPECT_FALSE(g_DataPath.isNull());
    EXPECT_TRUE(g_confPath.isEmpty());
    EXPECT_EQ(g_Settings, nullptr);
}

}  // namespace
