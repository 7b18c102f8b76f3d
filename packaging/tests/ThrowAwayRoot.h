// A throw-away root for the package tests: an overlay of the machine's / whose
// changes land in a tmpfs, entered with chroot in a private mount namespace, so
// that dpkg installs and purges the package for real while nothing outside the
// test changes.
#pragma once

#include <string>
#include <vector>

namespace package_test {

struct RootOptions {
    // The package file, copied into the root as packagePath().
    std::string debFile;
    // Folders of the machine seen inside the root at the same path: read-only (the source and build
    // trees, for the test tools), and writable (screenshots).
    std::vector<std::string> readOnlyFolders;
    std::vector<std::string> writableFolders;
};

// Runs the test program's tests inside a throw-away root: enters the sandbox
// (private PID, mount and network namespaces), then a child of it makes the
// root in a scratch folder, chroots into it and runs the tests; the scratch
// folder goes when the child has ended. Tests see rootFailure() when the root
// could not be made (not root, no overlayfs). Returns the program's exit status.
int runTestsInThrowAwayRoot(int argc, char** argv, const RootOptions& options);

// Empty inside a usable root; otherwise why there is none.
const std::string& rootFailure();

// Where the package file lies inside the root.
std::string packagePath();

}  // namespace package_test
