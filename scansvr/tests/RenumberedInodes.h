// A file system that numbers its files anew each time the kernel loads them again (FAT, exFAT, many FUSE ones),
// played on the file system at hand through the FTP server's test seam.
#pragma once

namespace scansvr_test {

// While it lives, every file system counts as one that numbers its files anew, and each renumber() gives the files
// that no descriptor holds new numbers, as a cache drop does there; a held file keeps the number it had when it was
// first held. One at a time.
class RenumberedInodes {
public:
    RenumberedInodes();
    ~RenumberedInodes();
    RenumberedInodes(const RenumberedInodes&) = delete;
    RenumberedInodes& operator=(const RenumberedInodes&) = delete;

    void renumber() const;
};

}  // namespace scansvr_test
