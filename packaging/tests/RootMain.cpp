// main() of a package test program: its tests run inside a throw-away root with the package file.
#include <string>

#include "ThrowAwayRoot.h"

int main(int argc, char** argv)
{
    package_test::RootOptions options;
    options.debFile = KOVREL_DEB_FILE;
    // The test tools (simulators) from the trees; screenshots of the installed programs land in the
    // build tree's usual folder.
    options.readOnlyFolders = {KOVREL_SOURCE_DIR, KOVREL_BINARY_DIR};
    options.writableFolders.push_back(std::string(KOVREL_BINARY_DIR) + "/screenshots/package");
    return package_test::runTestsInThrowAwayRoot(argc, argv, options);
}
