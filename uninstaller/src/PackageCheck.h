// Reading what apt and dpkg print about the package.
#pragma once

#include <QString>

// The package and version text of "apt show": the part after the first
// colon of the first line and of the second line, joined by a blank; empty
// when either line is missing or has no colon.
QString aptShowText(const QString& out);

// Whether a "dpkg -l" listing shows the package in any state but "not
// installed". The name may carry an architecture suffix (":amd64").
bool dpkgListShowsInstalled(const QString& out, const QString& package);
