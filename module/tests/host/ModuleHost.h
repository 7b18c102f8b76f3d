// A host program for the status modules, as a real host uses them: it loads
// a module with dlopen, calls its four entry points, releases every JSON text
// with delete[] and provides io_print_bin, which records its calls.
#pragma once

#include <string>
#include <vector>

#include "kovrel_module/module_api.h"

namespace modtest {

// What io_print_bin saw on the calling thread.
struct PrintBinRecord {
    int calls = 0;
    const unsigned char* data = nullptr;
    int length = 0;
    std::string label;
};
PrintBinRecord& printBinRecord();  // of the calling thread
void resetPrintBin();

// Outcome of one call that returns JSON text.
struct JsonResult {
    int rc = 0;
    bool touched = false;  // *json was written
    bool isNull = true;    // *json is a null pointer
    std::string text;
    int len = -1;          // *len of the reply parser
};

class ModuleHost {
public:
    using ParseFn = decltype(&module_parse_information);
    using SizeFn = decltype(&module_get_printer_info_size);
    using CmdIdFn = decltype(&module_get_acl_cmd_id);
    using AclFn = decltype(&module_parse_acl_info);

    explicit ModuleHost(const std::string& libraryPath);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    JsonResult parse(int type, const unsigned char* block, const void* cfg = nullptr) const;
    int infoSize(int type) const { return m_size(type); }
    unsigned short aclCmdId(int type) const { return m_cmdId(static_cast<PRINTER_ACL_CMD_TYPE>(type)); }
    JsonResult parseAcl(unsigned int type, const unsigned char* reply) const;

    // The raw entry points, for calls with unusual arguments.
    ParseFn parseFn() const { return m_parse; }
    AclFn aclFn() const { return m_acl; }

private:
    void* m_handle = nullptr;
    bool m_ok = false;
    std::string m_error;
    ParseFn m_parse = nullptr;
    SizeFn m_size = nullptr;
    CmdIdFn m_cmdId = nullptr;
    AclFn m_acl = nullptr;
};

// The four families and the path of a family's library in this build.
const std::vector<std::string>& families();
std::string libraryPath(const std::string& family);

// One loaded host per family for the whole test program.
const ModuleHost& host(const std::string& family);

}  // namespace modtest
