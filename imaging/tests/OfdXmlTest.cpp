// The shared OFD texts: the one-line texts of the receiver, the line breaks of the application, escaping.
#include <gtest/gtest.h>

#include <string>

#include "imaging/OfdXml.h"

namespace ofd = kovrel::imaging::ofd;

namespace {

// Compares the OFD text builders' output with literal XML, mostly whole strings, so that a change
// in attribute order or spacing shows up. Small fragments, such as page references and media
// entries, are built first and then handed to the builder of the enclosing file.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Starts with a space because it is appended straight to an element's name.
const std::string kNs = " xmlns:ofd=\"http://www.ofdspec.org/2016\"";

}  // namespace

TEST(OfdXml, DocumentWithAndWithoutLineBreaks)
{
    struct Case {
        bool lineBreaks;
        std::string br;
    } const cases[] = {{false, ""}, {true, "\n"}};
    for (const Case& c : cases) {
        // The ID and the page's index are independent: ID 3 goes with Page_0, as the folders count
        // from 0.
        const std::string refs = ofd::pageRef(3, 0, c.lineBreaks) + ofd::pageRef(4, 1, c.lineBreaks);
        EXPECT_EQ(refs, "<ofd:Page ID=\"3\" BaseLoc=\"Pages/Page_0/Content.xml\"/>" + c.br +
                            "<ofd:Page ID=\"4\" BaseLoc=\"Pages/Page_1/Content.xml\"/>" + c.br);
        // The references go in as they are, with the breaks they already carry; no break follows
        // the declaration.
        EXPECT_EQ(ofd::documentXml(8, refs, c.lineBreaks),
                  kDecl + "<ofd:Document" + kNs + "><ofd:CommonData><ofd:MaxUnitID>8</ofd:MaxUnitID>" + c.br +
                      "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>" + c.br +
                      "</ofd:PageArea><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData>"
                      "<ofd:Pages>" + refs + "</ofd:Pages></ofd:Document>" + c.br);
        EXPECT_EQ(ofd::multiMedia(1, "a.jpeg", "JPG", c.lineBreaks),
                  "<ofd:MultiMedia ID=\"1\" Type=\"Image\" Format=\"JPG\"><ofd:MediaFile>a.jpeg</ofd:MediaFile>"
                  "</ofd:MultiMedia>" + c.br);
    }
}

TEST(OfdXml, RootFilesPageContentAndEscaping)
{
    EXPECT_EQ(ofd::ofdXml(), kDecl + "<ofd:OFD" + kNs +
                                 " Version=\"1.1\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo><ofd:Creator>"
                                 "KovrelOFDCreator</ofd:Creator><ofd:CreatorVersion>1.0.1</ofd:CreatorVersion>"
                                 "</ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
    // The fragment is inserted as markup, unescaped, so values inside it must be escaped when it
    // is built.
    EXPECT_EQ(ofd::documentResXml("<x/>"),
              kDecl + "<ofd:Res" + kNs + " BaseLoc=\"Res\"><ofd:MultiMedias><x/></ofd:MultiMedias></ofd:Res>");
    // The sizes are passed as text and repeated unchanged in the page box, matrix and boundary,
    // which keeps the image filling the page.
    EXPECT_EQ(ofd::contentXml("210.00000", "297.00000", 5, 6, 1),
              kDecl + "<ofd:Page" + kNs + "><ofd:Area><ofd:PhysicalBox>0 0 210.00000 297.00000</ofd:PhysicalBox>"
                      "</ofd:Area><ofd:Content><ofd:Layer ID=\"5\" Type=\"Body\"><ofd:ImageObject ID=\"6\" "
                      "CTM=\"210.00000 0 0 297.00000 0 0\" Boundary=\"0 0 210.00000 297.00000\" ResourceID=\"1\"/>"
                      "</ofd:Layer></ofd:Content></ofd:Page>");
    // Each ampersand is escaped once, not again inside the entities produced, and the non-ASCII
    // character passes through unchanged.
    EXPECT_EQ(ofd::escape("a&b<c>d\"e'f 页"), "a&amp;b&lt;c&gt;d&quot;e&apos;f 页");
    // A raw quote would end the Format attribute early.
    EXPECT_NE(ofd::multiMedia(2, "x&y.jpeg", "j\"pg", false).find("Format=\"j&quot;pg\"><ofd:MediaFile>x&amp;y.jpeg<"),
              std::string::npos);
}
