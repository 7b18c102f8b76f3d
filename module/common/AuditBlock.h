// The audit information block of the 5310N and Pelgo families: the records
// of the printer's last three print jobs.
#pragma once

namespace kvmodule {

constexpr int kAuditSize = 156;

void module_parse_audit_information(const unsigned char* block, char** json);

}  // namespace kvmodule
