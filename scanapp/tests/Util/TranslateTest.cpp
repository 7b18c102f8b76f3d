// Tests of the UI string table: its shape, the keys and placeholders the code relies on, texts with special bytes, lookups outside the table.
#include "Util/Translate.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <map>
#include <set>
#include <string>

#include "Util/Logger.h"
#include "LogCapture.h"

namespace {

std::string utf8(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString str(int key)
{
    return GetStr(kovrel::StrEnum(key));
}

// The highest %N placeholder of a text (0 for none); false when the ones it
// holds do not run from %1 without a gap (QString::arg fills the lowest first).
bool placeholders(const QString& text, int* highest)
{
    std::set<int> seen;
    static const QRegularExpression marker("%([1-9])");
    for (auto it = marker.globalMatch(text); it.hasNext();)
        seen.insert(it.next().captured(1).toInt());
    *highest = seen.empty() ? 0 : *seen.rbegin();
    return static_cast<int>(seen.size()) == *highest;
}

// The number of arguments of one call whose "(" is at open (top-level commas plus one).
int argumentCount(const QString& code, int open)
{
    int depth = 0;
    int count = 1;
    bool quoted = false;
    for (int i = open; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return count;
        } else if (c == ',' && depth == 1) {
            ++count;
        }
    }
    return -1;
}

// Every key the application's sources name by number, with the QString::arg
// arguments filled into its text at that place (-1: used without .arg).
std::multimap<int, int> keysUsedByTheCode()
{
    std::multimap<int, int> uses;
    const QString root = QStringLiteral(KOVREL_SOURCE_DIR "/scanapp");
    QStringList files{root + "/main.cpp"};
    for (QDirIterator it(root + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    // GetStr(StrEnum(N)), getString(kovrel::StrEnum(N)), and text(N) where a file forwards text(int key) to GetStr.
    static const QRegularExpression byEnum(R"(StrEnum\((\d+)\)\))");
    static const QRegularExpression byHelper(R"(\btext\((\d+)\))");
    static const QRegularExpression arg(R"(^\s*\.arg\()");
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString code = QString::fromUtf8(file.readAll());
        std::vector<const QRegularExpression*> patterns{&byEnum};
        if (code.contains(QRegularExpression(R"(QString text\(int key\)\s*\{\s*return GetStr\()")))
            patterns.push_back(&byHelper);
        for (const QRegularExpression* pattern : patterns) {
            for (auto it = pattern->globalMatch(code); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                int filled = -1;
                int at = m.capturedEnd();
                for (QRegularExpressionMatch a = arg.match(code.mid(at)); a.hasMatch(); a = arg.match(code.mid(at))) {
                    const int open = at + a.capturedEnd() - 1;
                    const int n = argumentCount(code, open);
                    if (n < 0)
                        break;
                    filled = (filled < 0 ? 0 : filled) + n;
                    // Past the call's closing parenthesis, for a chained .arg.
                    int depth = 0;
                    at = open;
                    do {
                        if (code[at] == '(')
                            ++depth;
                        else if (code[at] == ')')
                            --depth;
                        ++at;
                    } while (depth > 0 && at < code.size());
                }
                uses.emplace(m.captured(1).toInt(), filled);
            }
        }
    }
    return uses;
}

TEST(StringTable, KeysZeroTo443HoldOneNonEmptyTextEachBesidesTheFourGaps)
{
    const QMap<kovrel::StrEnum, QString>& table = Translate::getTrans()->m_strMap;
    // A key written twice in the table would leave fewer entries.
    EXPECT_EQ(table.size(), 440);
    ASSERT_FALSE(table.isEmpty());
    EXPECT_EQ(static_cast<int>(table.firstKey()), 0);
    EXPECT_EQ(static_cast<int>(table.lastKey()), 443);
    for (int key = 0; key <= 443; ++key) {
        if (key >= 426 && key <= 429) {
            EXPECT_FALSE(table.contains(kovrel::StrEnum(key))) << key;
            continue;
        }
        EXPECT_FALSE(str(key).isEmpty()) << key;
        EXPECT_EQ(str(key), Translate::getTrans()->getString(kovrel::StrEnum(key))) << key;
    }
    EXPECT_EQ(trObj, Translate::getTrans());
}

TEST(StringTable, AnchorTexts)
{
    const struct {
        int key;
        const char* text;
    } anchors[] = {
        {0, "扫描仪"},
        {95, "确定"},
        {96, "取消"},
        {139, "扫描仪未连接，请检查电源是否开启，或USB连接是否正常，或网络连接是否正常。"},
        {150, "请将证件的背面放置在稿台上，点击“继续”"},
        {180, "第 %1 页"},
        {351, "选定扫描区域(%1)"},
        {416, "Invioce"},
        {417, "Invioce 长边"},
        {443, "扫描功能已经被锁定，请联系管理员解锁后，在重新发起扫描作为业"},
    };
    for (const auto& anchor : anchors)
        EXPECT_EQ(utf8(str(anchor.key)), anchor.text) << "key " << anchor.key;
}

TEST(StringTable, PlaceholdersRunFromOneWithoutAGap)
{
    const QMap<kovrel::StrEnum, QString>& table = Translate::getTrans()->m_strMap;
    int withPlaceholders = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        int highest = 0;
        EXPECT_TRUE(placeholders(it.value(), &highest)) << "key " << it.key() << ": " << utf8(it.value());
        withPlaceholders += highest > 0;
    }
    // 180, 203, 326 and 351 at least: the scan above did look at placeholders.
    EXPECT_GE(withPlaceholders, 4);
}

TEST(StringTable, EveryKeyTheCodeNamesHasATextWithThePlaceholdersItFills)
{
    const std::multimap<int, int> uses = keysUsedByTheCode();
    // The windows name dozens of keys; a handful would mean the scan missed them.
    ASSERT_GE(uses.size(), 40u);
    for (const auto& [key, filled] : uses) {
        const QString text = str(key);
        EXPECT_FALSE(text.isEmpty()) << "key " << key;
        int highest = 0;
        placeholders(text, &highest);
        if (filled >= 0)
            EXPECT_EQ(highest, filled) << "key " << key << " filled with " << filled << " arguments: " << utf8(text);
        else
            EXPECT_EQ(highest, 0) << "key " << key << " shown with its placeholders unfilled: " << utf8(text);
    }
    // The two ways of filling a text are both seen: 326 takes five arguments in one call, 351 one.
    EXPECT_EQ(uses.count(326), 1u);
    EXPECT_EQ(uses.find(326)->second, 5);
    EXPECT_GE(uses.count(351), 1u);
}

TEST(StringTable, EveryOptionAndStatusRowTakesAText)
{
    const Translate& tr = *Translate::getTrans();
    const auto check = [](const auto& map, const char* name) {
        EXPECT_FALSE(map.isEmpty()) << name;
        int row = 0;
        for (auto it = map.begin(); it != map.end(); ++it, ++row)
            EXPECT_FALSE(it.value().isEmpty()) << name << " row " << row;
    };
    check(tr.m_ucrStrMap, "ucr");
    check(tr.m_splitStrMap, "split");
    check(tr.m_multiStrMap, "multi");
    check(tr.m_mergeStrMap, "merge");
    check(tr.m_paperStrMap, "paper");
    check(tr.m_dpiStrMap, "resolution");
    check(tr.m_oriDirecStrMap, "orientation");
    check(tr.m_flipDirecStrMap, "flip");
    check(tr.m_colorModeStrMap, "colour mode");
    check(tr.m_sourceStrMap, "source");
    check(tr.m_formatStrMap, "format");
    check(tr.m_compModeStrMap, "compression");
    check(tr.m_colorCorrectStrMap, "colour correction");
    check(tr.m_oriDocSeqStrMap, "page order");
    check(tr.m_noiseStrMap, "noise");
    check(tr.m_adjustModeStrMap, "adjust mode");
    check(tr.m_filterStrMap, "filter");
    check(tr.m_massConvertStrMap, "mass convert");
    check(tr.m_statusMsgMap, "status message");
    check(tr.m_statusTitleMap, "status title");
}

TEST(StringTable, TextsWithSpecialBytes)
{
    EXPECT_EQ(utf8(str(0)), "\xE6\x89\xAB\xE6\x8F\x8F\xE4\xBB\xAA");  // 扫描仪
    EXPECT_EQ(utf8(str(16)), "75  dpi");
    EXPECT_EQ(utf8(str(17)), "100 dpi");
    EXPECT_EQ(utf8(str(283)), "* ");
    const std::string k210 = utf8(str(210));
    EXPECT_EQ(k210.substr(k210.size() - 2), "\r\n");
    EXPECT_NE(utf8(str(284)).find("\r\n"), std::string::npos);
    EXPECT_NE(utf8(str(326)).find("\r\n"), std::string::npos);
    for (int key : {287, 352, 384}) {
        const std::string t = utf8(str(key));
        EXPECT_NE(t.find('\n'), std::string::npos) << key;
        EXPECT_EQ(t.find('\r'), std::string::npos) << key;
    }
    // One backslash in 287, two in 289, and a double quote in both.
    EXPECT_NE(utf8(str(287)).find("\xEF\xBC\x9A\\ /:*?\"<>|"), std::string::npos);
    EXPECT_NE(utf8(str(289)).find("\xEF\xBC\x9A\\\\/:*?\"<>|"), std::string::npos);
    EXPECT_EQ(utf8(str(443)),
              "\xE6\x89\xAB\xE6\x8F\x8F\xE5\x8A\x9F\xE8\x83\xBD\xE5\xB7\xB2\xE7\xBB\x8F\xE8\xA2\xAB\xE9\x94\x81\xE5\xAE\x9A\xEF\xBC\x8C"
              "\xE8\xAF\xB7\xE8\x81\x94\xE7\xB3\xBB\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98\xE8\xA7\xA3\xE9\x94\x81\xE5\x90\x8E\xEF\xBC\x8C"
              "\xE5\x9C\xA8\xE9\x87\x8D\xE6\x96\xB0\xE5\x8F\x91\xE8\xB5\xB7\xE6\x89\xAB\xE6\x8F\x8F\xE4\xBD\x9C\xE4\xB8\xBA\xE4\xB8\x9A");
    // Alike texts stay separate entries; 233 and 391 differ by one blank.
    EXPECT_EQ(str(151), str(382));
    EXPECT_EQ(str(228), str(249));
    EXPECT_EQ(str(232), str(401));
    EXPECT_EQ(utf8(str(233)), utf8(str(391)).insert(utf8(str(391)).find("\xEF\xBC\x8C") + 3, " "));
    EXPECT_EQ(utf8(str(416)), "Invioce");
}

TEST(StringTable, KeysWithoutTextGiveANullText)
{
    for (int key = 426; key <= 429; ++key) {
        EXPECT_TRUE(str(key).isNull()) << key;
    }
}

TEST(StringTable, OutOfRangeKeysGiveTheEmptyTextAndOneRecord)
{
    LogCapture capture;
    for (int key : {444, -1}) {
        const QString text = str(key);
        EXPECT_FALSE(text.isNull()) << key;
        EXPECT_TRUE(text.isEmpty()) << key;
    }
    const std::string log = capture.text();
    EXPECT_NE(log.find(" | src/Util/Translate | func:getString | line:["), std::string::npos) << log;
    EXPECT_NE(log.find("] | out of m_strMap's range: maxSize:443, key:444\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] | out of m_strMap's range: maxSize:443, key:-1\n"), std::string::npos) << log;
    // A key without text inside the range writes nothing.
    const std::size_t before = log.size();
    str(427);
    EXPECT_EQ(capture.text().size(), before);
}

}  // namespace
