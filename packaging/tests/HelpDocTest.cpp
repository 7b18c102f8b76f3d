// The help documents as the build wrote them: their text layer (what search, copy and pdftotext
// read) holds every character of their HTML text, and no stand-in for one (a radical for its
// ideograph, a tab for a space, a ligature for its letters).
#include <gtest/gtest.h>

#include <QString>

#include <regex>
#include <string>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

// The text of an HTML file: tags dropped, the three entities it uses decoded.
QString htmlText(const std::string& path)
{
    std::string text = std::regex_replace(kovrel_testing::readFile(path), std::regex("<[^>]*>"), " ");
    for (const auto& [entity, character] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
            text.replace(at, entity.size(), character);
    }
    return QString::fromStdString(text);
}

QString withoutSpace(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

TEST(HelpDocuments, TextLayerHoldsEveryCharacterShown)
{
    const struct {
        const char* html;
        const char* pdf;
        const char* phrase;  // a phrase that must come out whole, blanks included
    } docs[] = {
        {"scanner.html", "manual_new.pdf", "IPv4 或 IPv6 地址"},
        {"receiver.html", "凯沃扫描工具帮助.pdf", "用户名为 admin，密码为 qorbez"},
    };
    for (const auto& doc : docs) {
        SCOPED_TRACE(doc.pdf);
        const std::string pdf = kovrel_testing::binaryDir() + "/share/doc/" + doc.pdf;
        std::string out;
        ASSERT_EQ(kovrel_testing::runProgram({"/usr/bin/pdftotext", "-enc", "UTF-8", pdf, "-"}, &out), 0) << out;
        const QString layer = QString::fromStdString(out);
        EXPECT_TRUE(layer.contains(QString::fromUtf8(doc.phrase))) << out;
        EXPECT_FALSE(layer.contains('\t')) << out;

        // The shown text, character by character, in order (pages add their numbers).
        const QString shown = withoutSpace(htmlText(kovrel_testing::sourceDir() + "/packaging/helpdoc/" + doc.html));
        const QString read = withoutSpace(layer);
        int at = 0;
        for (const QChar c : shown) {
            const int found = read.indexOf(c, at);
            ASSERT_GE(found, 0) << "missing " << QString(c).toStdString() << " after "
                                << read.mid(std::max(0, at - 20), 20).toStdString();
            EXPECT_TRUE(read.mid(at, found - at).toStdString().find_first_not_of("0123456789") == std::string::npos)
                << "stand-ins before " << QString(c).toStdString() << ": " << read.mid(at, found - at).toStdString();
            at = found + 1;
        }
    }
}

}  // namespace
