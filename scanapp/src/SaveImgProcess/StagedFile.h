// Output documents written beside their final name and moved over it only when complete.
#pragma once

#include <QString>

namespace kovrel {

// A temporary file made in the folder of a save job's output, named
// ".<output name>-XXXXXX<suffix>", so that writers which add the suffix
// themselves (the package writers, the OCR engine) can be given base().
// A writer fills it; commit() makes it the output in one step, replacing a
// file of that name only then. Uncommitted, the destructor removes it: a
// failed or stopped writer leaves an existing output as it was and no part
// of a document behind.
class StagedFile {
public:
    // finalBase: the output's path without its suffix; suffix: ".pdf", ".tiff", ...
    StagedFile(const QString& finalBase, const QString& suffix);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Whether the temporary file was made (not in a folder that cannot be written).
    bool isValid() const { return !m_path.isEmpty(); }
    // The temporary file, and its path without the suffix.
    const QString& path() const { return m_path; }
    QString base() const;
    // The output it becomes.
    const QString& finalPath() const { return m_final; }

    // Writes it to the disk and renames it over the output; false, with the
    // output untouched and the temporary file removed, when either fails.
    bool commit();

private:
    void discard();

    QString m_final;
    QString m_suffix;
    QString m_path;  // empty when none was made, or once it is gone
};

}  // namespace kovrel
