// Private working folders of the package writers, and the files they write there.
#pragma once

#include <QByteArray>
#include <QString>

namespace kovrel {

// Makes a fresh folder of mode 0700 in the system's temporary folder, named
// prefix followed by six random characters; its path, or empty on failure.
QString makeWorkFolder(const QString& prefix);
// Removes the folder with everything in it; nothing for an empty path.
void removeWorkFolder(const QString& path);
// Writes data as the whole file at path (created or truncated); false when
// it cannot be opened or not every byte was written.
bool writeWholeFile(const QString& path, const QByteArray& data);
// Text with &, <, >, " and ' written as XML character entities.
QString xmlEscaped(const QString& text);

}  // namespace kovrel
