// Zip package writer: entries as an outside reader sees them, and the failures that must not pass as success.
#include <gtest/gtest.h>

#include <QString>

#include <ctime>
#include <memory>
#include <random>

#include "SaveImgProcess/ZipHelper.h"
#include "WriterFixtures.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::readFile;
using kovrel_testing::writeFile;
using writers_test::q;
using writers_test::tool;
using writers_test::zipEntries;
using writers_test::zipEntry;

namespace {

// Writes archives with ZipHelper and reads them back with unzip, zipinfo and Python, so that the
// writer is not checked against itself. A test usually writes source files to its own TempDir,
// adds them through a buffer it supplies, and closes the archive by ending the helper's scope
// before any tool looks at it. The other tests provoke failures and expect a non-zero result or an
// invalid helper. Source bytes are random but seeded, so each run sees the same data.
std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

}  // namespace

// "YYYYmmdd" of the local date now.
static std::string today()
{
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Eight digits and the closing zero need 9 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// Source sizes around the 16,384-byte buffer, folder entries and nested names.
TEST(ZipHelperTest, EntriesReadBackAsWritten)
{
    struct Case {
        std::string entry;
        size_t size;  // ignored for folder entries
    };
    // The sizes cover no data, less than a buffer, exactly one full buffer, one byte more, and
    // several buffers with a rest: 3 * 16384 + 7 = 49159 bytes.
    const std::vector<Case> cases = {
        {"empty.bin", 0},
        {"one.bin", 1},
        {"exact.bin", 16384},
        {"over.bin", 16385},
        {"three.bin", 3 * 16384 + 7},
        {"Doc_0/", 0},
        {"Doc_0/Pages/Page_0/Content.xml", 300},
        {"[Content_Types].xml", 547},
    };
    TempDir dir;
    const std::string zip = dir.file("a.zip");
    std::vector<std::string> contents;
    const std::string dayBefore = today();
    {
        // The scope ends the helper, which completes the archive; the tools below could not read
        // it earlier.
        ZipHelper helper(q(zip));
        ASSERT_TRUE(helper.isVaild());
        char buf[16384];
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string source = dir.file("src" + std::to_string(i));
            // Folder entries get an empty string so that contents keeps the same indexes as cases.
            contents.push_back(cases[i].entry.back() == '/' ? std::string() : randomBytes(cases[i].size, unsigned(i)));
            if (cases[i].entry.back() != '/') {
                ASSERT_TRUE(writeFile(source, contents.back()));
            }
            // For "Doc_0/" the source src5 was never written and the call must still succeed: the
            // slash at the end of the entry name makes it a folder.
            EXPECT_EQ(helper.addFileToZip(buf, sizeof buf, q(source), q(cases[i].entry)), 0) << cases[i].entry;
        }
    }
    const auto test = tool({"unzip", "-t", zip});
    EXPECT_EQ(test.status, 0) << test.out;
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.entry);
    EXPECT_EQ(zipEntries(zip), expected);
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].entry.back() == '/')
            continue;
        EXPECT_EQ(zipEntry(zip, cases[i].entry), contents[i]) << cases[i].entry;
    }
    // Deflated entries, stamped with today's date (before or after a midnight that came meanwhile).
    const auto verbose = tool({"zipinfo", "-T", "-l", zip, "exact.bin"});
    // With -T zipinfo prints the time as yyyymmdd.hhmmss, so the text from today() can be searched
    // for as it is.
    EXPECT_NE(verbose.out.find("defN"), std::string::npos) << verbose.out;
    EXPECT_TRUE(verbose.out.find(dayBefore) != std::string::npos || verbose.out.find(today()) != std::string::npos)
        << verbose.out;
}

// Also covers the helper made without a path, which is not valid until setFile() succeeds. A zip
// file's directory stands at its end and is written on closing, so unzip must reject the file
// while the helper still holds it open.
TEST(ZipHelperTest, ArchiveIsReadableOnlyAfterDestruction)
{
    TempDir dir;
    const std::string zip = dir.file("late.zip");
    ASSERT_TRUE(writeFile(dir.file("x"), "payload"));
    auto helper = std::make_unique<ZipHelper>();
    EXPECT_FALSE(helper->isVaild());
    ASSERT_TRUE(helper->setFile(q(zip)));
    char buf[16384];
    ASSERT_EQ(helper->addFileToZip(buf, sizeof buf, q(dir.file("x")), "x"), 0);
    EXPECT_NE(tool({"unzip", "-t", zip}).status, 0);
    helper.reset();
    EXPECT_EQ(tool({"unzip", "-t", zip}).status, 0);
    EXPECT_EQ(zipEntry(zip, "x"), "payload");
}

TEST(ZipHelperTest, ExistingFileIsReplaced)
{
    TempDir dir;
    const std::string zip = dir.file("old.zip");
    // The old file is much longer than the new archive, so bytes kept from it would follow the new
    // content.
    ASSERT_TRUE(writeFile(zip, std::string(100000, 'z')));
    {
        ZipHelper helper(q(zip));
        ASSERT_TRUE(helper.isVaild());
        // The length passed is 5, without the closing zero of the string.
        std::string data = "block";
        EXPECT_EQ(helper.addDataToZip(&data[0], int(data.size()), "data.txt"), 0);
    }
    EXPECT_EQ(zipEntries(zip), std::vector<std::string>{"data.txt"});
    EXPECT_EQ(zipEntry(zip, "data.txt"), "block");
}

// A source that cannot be opened or read fails its entry; the archive stays usable.
TEST(ZipHelperTest, UnreadableSourceFails)
{
    TempDir dir;
    const std::string zip = dir.file("bad.zip");
    ASSERT_TRUE(writeFile(dir.file("good"), "good"));
    {
        ZipHelper helper(q(zip));
        char buf[16384];
        EXPECT_NE(helper.addFileToZip(buf, sizeof buf, q(dir.file("missing")), "missing.bin"), 0);
        // A folder opened as a file gives a read error.
        EXPECT_NE(helper.addFileToZip(buf, sizeof buf, q(dir.path()), "folder.bin"), 0);
        // Added after both failures through the same helper, to show that a failed entry does not
        // block the next one.
        EXPECT_EQ(helper.addFileToZip(buf, sizeof buf, q(dir.file("good")), "good.bin"), 0);
    }
    EXPECT_EQ(tool({"unzip", "-t", zip}).status, 0);
    EXPECT_EQ(zipEntry(zip, "good.bin"), "good");
}

TEST(ZipHelperTest, ArchiveThatCannotBeCreatedIsNotValid)
{
    TempDir dir;
    ZipHelper helper(q(dir.file("no/such/folder/a.zip")));
    EXPECT_FALSE(helper.isVaild());
    ASSERT_TRUE(writeFile(dir.file("x"), "x"));
    char buf[16384];
    // Adding to a helper without an archive has to return an error, even though the source file is
    // readable.
    EXPECT_NE(helper.addFileToZip(buf, sizeof buf, q(dir.file("x")), "x"), 0);
    ZipHelper later;
    EXPECT_FALSE(later.setFile(q(dir.file("missing/b.zip"))));
    EXPECT_FALSE(later.isVaild());
}

// Writes that the file system refuses fail the entry or the closing, never both silently.
TEST(ZipHelperTest, FailedWriteIsReported)
{
    TempDir dir;
    // Random bytes do not compress, so about 1 MiB must really be written and cannot wait in a
    // small buffer.
    ASSERT_TRUE(writeFile(dir.file("big"), randomBytes(1 << 20, 7)));
    // On Linux this device opens normally but refuses every write for lack of space, so the helper
    // starts out valid.
    ZipHelper helper(QStringLiteral("/dev/full"));
    ASSERT_TRUE(helper.isVaild());
    char buf[16384];
    const int added = helper.addFileToZip(buf, sizeof buf, q(dir.file("big")), "big.bin");
    const int closed = helper.close();
    // Which of the two calls meets the error depends on buffering, so either may report it.
    EXPECT_TRUE(added != 0 || closed != 0);
}

// Names beyond ASCII are stored in UTF-8 and flagged so, as readers that honour the flag show.
TEST(ZipHelperTest, Utf8NamesAreFlagged)
{
    TempDir dir;
    const std::string zip = dir.file("names.zip");
    // The escapes are the UTF-8 bytes of two characters, three bytes each. The space also ends the
    // last escape, which would otherwise take in a following hex digit.
    const std::string name = "Doc_0/Res/\xE9\xA1\xB5\xE9\x9D\xA2 1.jpg";
    ASSERT_TRUE(writeFile(dir.file("x"), "x"));
    {
        ZipHelper helper(q(zip));
        char buf[16384];
        EXPECT_EQ(helper.addFileToZip(buf, sizeof buf, q(dir.file("x")), "plain.txt"), 0);
        EXPECT_EQ(helper.addFileToZip(buf, sizeof buf, q(dir.file("x")), QString::fromUtf8(name.c_str())), 0);
    }
    // Python's zipfile decodes a name without the flag as code page 437, so an unflagged name
    // would come back changed. The ASCII name reads the same either way.
    EXPECT_EQ(writers_test::zipEntriesUtf8(zip), (std::vector<std::string>{"plain.txt", name}));
    EXPECT_EQ(tool({"unzip", "-t", zip}).status, 0);
}
