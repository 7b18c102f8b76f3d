// The exported interface as a host meets it: loading, block sizes, type
// dispatch, refused pointers, io_print_bin calls and text ownership.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

#include "ModuleHost.h"
#include "TestBlocks.h"
#include "testing/TestEnv.h"

using namespace modtest;

namespace {

// Loads each module as a host does and checks the contract around its calls rather than the parsed
// fields. Symbol checks come first, then block sizes, return codes, refused pointers, the dump
// callback and the color type. The callback record is shared between calls, so a test that counts
// dumps resets it just before the parse.
TEST(ModuleInterface, EveryLibraryLoadsAndExportsOnlyItsEntryPoints) {
    for (const std::string& family : families()) {
        SCOPED_TRACE(family);
        const ModuleHost& h = host(family);
        ASSERT_TRUE(h.ok()) << h.error();
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so this looks
        // at the copy the host loaded.
        void* handle = dlopen(libraryPath(family).c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        // Internal parsers and tables stay hidden, so two modules in one
        // process never bind to each other's code.
        for (const char* internal : {"module_parse_audit_information", "module_parse_static_information",
                                     "get_fatal_error_unique_id", "_ZN8kvmodule15fatal_error_mapE",
                                     "_ZN8kvmodule20get_error_flag_valueEi"})
            EXPECT_EQ(dlsym(handle, internal), nullptr) << internal;
        // Gives back the extra reference taken by dlopen; the host's own handle keeps the module
        // loaded.
        dlclose(handle);
    }
}

TEST(ModuleInterface, DynamicSymbolTableHoldsTheFourEntryPoints) {
    if (!kovrel_testing::haveProgram("nm")) GTEST_SKIP() << "nm not installed";
    for (const std::string& family : families()) {
        std::string out;
        // --defined-only drops imported symbols. Those have no address column and would upset the
        // reading of three words per line below.
        ASSERT_EQ(kovrel_testing::runProgram({"nm", "-D", "--defined-only", libraryPath(family)}, &out), 0);
        std::istringstream lines(out);
        std::vector<std::string> names;
        std::string address, kind, name;
        while (lines >> address >> kind >> name) names.push_back(name);
        // nm sorts by name by default, so the expected list has to stay alphabetical.
        EXPECT_EQ(names, (std::vector<std::string>{"module_get_acl_cmd_id", "module_get_printer_info_size",
                                                   "module_parse_acl_info", "module_parse_information"}))
            << family << ":\n" << out;
    }
}

TEST(ModuleInterface, SizeTablePerFamilyAndType) {
    struct Case {
        const char* family;
        // Indexed by type + 1, since the first column is type -1. A size of -1 means there is no
        // block of that type.
        int sizes[6];  // types -1, 0, 1, 2, 3, 4
    };
    const Case cases[] = {
        {"3751", {-1, 320, 392, -1, -1, -1}},
        {"4796", {-1, 320, 392, -1, -1, -1}},
        {"5310N", {-1, 172, 60, 156, 1036, -1}},
        {"Pelgo", {-1, 204, 188, 156, -1, -1}},
    };
    for (const Case& c : cases) {
        const ModuleHost& h = host(c.family);
        for (int type = -1; type <= 4; ++type)
            EXPECT_EQ(h.infoSize(type), c.sizes[type + 1]) << c.family << " type " << type;
        EXPECT_EQ(h.infoSize(1000), -1) << c.family;
    }
}

TEST(ModuleInterface, DispatchResultsAndUntouchedText) {
    struct Case {
        const char* family;
        int type;
        // 0 doesn't prove that text was written: type 7 returns 0 and leaves the pointer alone.
        // Type 3 of 5310N has a size of 1036 but still returns 1 without text.
        int rc;
        bool parsed;
    };
    const Case cases[] = {
        {"3751", 0, 0, true},   {"3751", 1, 0, true},   {"3751", 2, 1, false},  {"3751", 3, 1, false},
        {"3751", 7, 0, false},  {"3751", -1, 0, false}, {"4796", 2, 1, false},  {"4796", 3, 1, false},
        {"4796", 7, 0, false},  {"5310N", 0, 0, true},  {"5310N", 1, 0, true},  {"5310N", 2, 0, true},
        {"5310N", 3, 1, false}, {"5310N", 7, 0, false}, {"Pelgo", 2, 0, true},  {"Pelgo", 3, 1, false},
        {"Pelgo", 7, 0, false},
    };
    // Large enough for any block of any type.
    const Block block(2048);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " type " + std::to_string(c.type));
        const JsonResult r = host(c.family).parse(c.type, block.data());
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.touched, c.parsed);
        // For the other types there is no text to look at.
        if (c.parsed) {
            EXPECT_FALSE(r.isNull);
            EXPECT_EQ(r.text.front(), '{');
        }
    }
}

TEST(ModuleInterface, NullBlockOrTextPointerIsRefusedInEveryModule) {
    const Block block(2048);
    for (const std::string& family : families()) {
        SCOPED_TRACE(family);
        const ModuleHost& h = host(family);
        for (int type : {0, 1, 2, 3, 7}) {
            char marker = 0;
            // Starts at a known address instead of null, so that even a write of null to the
            // output pointer would be noticed.
            char* json = &marker;
            resetPrintBin();
            // Type 7 is refused as well, though it returns 0 with good pointers, so the pointer
            // check comes before the dispatch on type.
            EXPECT_EQ(h.parseFn()(type, nullptr, &json, nullptr), -1) << type;
            EXPECT_EQ(json, &marker);
            // The cast is there because the entry point takes a non-const block.
            EXPECT_EQ(h.parseFn()(type, const_cast<unsigned char*>(block.data()), nullptr, nullptr), -1);
            EXPECT_EQ(printBinRecord().calls, 0);
        }
    }
}

TEST(ModuleInterface, PrintBinIsCalledOncePerStaticAndDynamicParse) {
    struct Case {
        const char* family;
        int type;
        const char* label;  // nullptr: no call
    };
    // Labels are compared exactly; the Pelgo module writes its static label in lower case and its
    // dynamic one with a capital.
    const Case cases[] = {
        {"3751", 0, "3751-static"},   {"3751", 1, "3751"},   {"4796", 0, "4796-static"},
        {"4796", 1, "4796"},          {"5310N", 0, "5310N-static"}, {"5310N", 1, "5310N"},
        {"5310N", 2, nullptr},        {"Pelgo", 0, "pelgo-static"}, {"Pelgo", 1, "Pelgo"},
        {"Pelgo", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " type " + std::to_string(c.type));
        const ModuleHost& h = host(c.family);
        // Sized by the module's own answer, which is also the length the dump must report.
        const Block block(static_cast<size_t>(h.infoSize(c.type)));
        resetPrintBin();
        h.parse(c.type, block.data());
        if (c.label == nullptr) {
            EXPECT_EQ(printBinRecord().calls, 0);
            continue;
        }
        EXPECT_EQ(printBinRecord().calls, 1);
        // Same address, so the callback sees the caller's block and not a copy.
        EXPECT_EQ(printBinRecord().data, block.data());
        EXPECT_EQ(printBinRecord().length, h.infoSize(c.type));
        EXPECT_EQ(printBinRecord().label, c.label);
    }
    // Reply bodies are not dumped.
    const Block reply(64);
    resetPrintBin();
    host("3751").parseAcl(0, reply.data());
    EXPECT_EQ(printBinRecord().calls, 0);
}

TEST(ModuleInterface, ColorTypeComesFromByte96OfTheConfigRecord) {
    const std::vector<unsigned char> cfg = configRecord("color");
    for (const std::string& family : families()) {
        SCOPED_TRACE(family);
        const ModuleHost& h = host(family);
        const Block block(static_cast<size_t>(h.infoSize(1)));
        EXPECT_NE(h.parse(1, block.data(), cfg.data()).text.find("\"color_type\":\"color\""), std::string::npos);
        // Without a config record the member is left out altogether, not written as empty text.
        EXPECT_EQ(h.parse(1, block.data(), nullptr).text.find("color_type"), std::string::npos);
    }
}

}  // namespace
