// Running lpadmin, the one program through which the installer creates and changes CUPS queues.
#pragma once

#include <QStringList>

#include <string>
#include <vector>

// Runs lpadmin (by its path in the program table) with the arguments as an argument
// vector, each one UTF-8 and handed over as it is (no shell). Waits for it at
// most kLpadminTimeoutMs. True only when it ran and exited with status 0; a
// failure is logged with the arguments and the reason.
bool run_lpadmin(const QStringList& arguments);
// The same with the arguments as bytes, handed over unchanged (the name of
// an existing queue, which need not be UTF-8).
bool run_lpadmin(const std::vector<std::string>& arguments);

// How long one lpadmin may take before it is ended and counted as failed.
constexpr int kLpadminTimeoutMs = 120000;
