// A fixture that runs the kovrel-pdftopdf program on PDFs made by the test:
// a private temporary folder (checked empty afterwards), a private root for
// the filter's fixed paths with the real Ghostscript, CUPS pdftopdf and our
// page-scaling script (or stand-ins), and no scheduler to talk to.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "filter_runner.h"
#include "filter_scheduler.h"
#include "gdi_fixture.h"
#include "pdf_docs.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace driver_test {

class PdfFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tmp = m_dir.path() + "/tmp";
        m_root = m_dir.path() + "/root";
        mkdir(m_tmp.c_str(), 0700);
        ASSERT_TRUE(make_pdftopdf_root(m_root));
    }
    void TearDown() override {
        // Every file of the job is gone, whatever happened.
        const auto left = files_in(m_tmp);
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
    }

    std::string program() const { return kovrel_testing::programPath("kovrel-pdftopdf"); }
    std::string doc(const std::string& name) const { return m_dir.path() + "/" + name; }
    std::map<std::string, std::string> env(const std::string& ppd) const {
        // A test PPD by name, or a PPD the test made by its path.
        auto e = filter_env(ppd.empty() || ppd[0] == '/' ? ppd : ppd_path(ppd), m_tmp, m_root);
        if (ppd.empty()) e.erase("PPD");
        // No scheduler: IPP requests fail at once instead of reaching the
        // machine's own.
        e["CUPS_SERVER"] = m_dir.path() + "/no-scheduler.sock";
        e["DEVICE_URI"] = "socket://127.0.0.1:9";
        return e;
    }
    // Runs the filter on a file; the output is also written to out.pdf.
    FilterResult run(const std::string& ppd, const std::string& options, const std::string& file,
                     const std::string& copies = "1") {
        FilterResult r = run_filter(filter_args(program(), options, file, "test job", "tester", copies), env(ppd));
        write_bytes(out(), r.out);
        return r;
    }
    std::string out() const { return m_dir.path() + "/out.pdf"; }
    // Replaces a program of the root by a shell script.
    void stub(const std::string& path, const std::string& script) { stub_in(m_root, path, script); }
    // The same in another root (one made by make_pdftopdf_root()).
    static void stub_in(const std::string& root, const std::string& path, const std::string& script) {
        const std::string full = root + path;
        unlink(full.c_str());
        ASSERT_TRUE(kovrel_testing::writeFile(full, "#!/bin/sh\n" + script + "\n"));
        chmod(full.c_str(), 0755);
    }
    // Puts the real program back after stub().
    void restore(const std::string& path) {
        const std::string full = m_root + path;
        unlink(full.c_str());
        const std::string real =
            path.size() > 12 && path.compare(path.size() - 12, 12, "/pdfscale.sh") == 0
                ? kovrel_testing::programPath("pdfscale.sh")
                : path;
        ASSERT_EQ(symlink(real.c_str(), full.c_str()), 0) << full;
    }

    kovrel_testing::TempDir m_dir{"driver-pdf"};
    std::string m_tmp;
    std::string m_root;
};

}  // namespace driver_test
