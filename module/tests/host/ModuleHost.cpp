// A dlopen host for the status modules, with its io_print_bin.
#include "ModuleHost.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace modtest {

// One record per thread, so concurrent callers count their dumps without a lock and a reset clears
// only the caller's own count.
static thread_local PrintBinRecord t_printBin;

PrintBinRecord& printBinRecord() { return t_printBin; }
void resetPrintBin() { t_printBin = PrintBinRecord(); }

}  // namespace modtest

// The function every module expects from its host.
extern "C" void io_print_bin(const unsigned char* data, int length, const char* label) {
    modtest::PrintBinRecord& r = modtest::printBinRecord();
    ++r.calls;
    // Only the pointer is kept, so the bytes may be read later only while the buffer passed in
    // still exists; the label is copied.
    r.data = data;
    r.length = length;
    r.label = label ? label : "";
}

namespace modtest {

namespace {
// Marks a text pointer that the module has not written.
char g_untouched;

template <typename Fn>
Fn symbol(void* handle, const char* name, std::string& error) {
    void* p = dlsym(handle, name);
    // Failures are appended rather than ending the lookup, so the error names each missing entry
    // point, and an empty error means all were found.
    if (p == nullptr) error += std::string("missing ") + name + "; ";
    return reinterpret_cast<Fn>(p);
}

// The callers preset the pointer to &g_untouched, which tells "never written" from "written as
// null". That address must not reach delete[], hence the touched test before the release.
void takeText(char* json, JsonResult& r) {
    r.touched = json != &g_untouched;
    r.isNull = json == nullptr;
    if (r.touched && json != nullptr) {
        r.text = json;
        delete[] json;
    }
}
}  // namespace

ModuleHost::ModuleHost(const std::string& libraryPath) {
    // RTLD_NOW resolves the module's undefined functions here instead of at the first call;
    // RTLD_LOCAL keeps the equally named entry points of several loaded families apart.
    m_handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        m_error = dlerror();
        return;
    }
    m_parse = symbol<ParseFn>(m_handle, "module_parse_information", m_error);
    m_size = symbol<SizeFn>(m_handle, "module_get_printer_info_size", m_error);
    m_cmdId = symbol<CmdIdFn>(m_handle, "module_get_acl_cmd_id", m_error);
    m_acl = symbol<AclFn>(m_handle, "module_parse_acl_info", m_error);
    m_ok = m_error.empty();
}

ModuleHost::~ModuleHost() {
    if (m_handle) dlclose(m_handle);
}

JsonResult ModuleHost::parse(int type, const unsigned char* block, const void* cfg) const {
    JsonResult r;
    char* json = &g_untouched;
    r.rc = m_parse(type, const_cast<unsigned char*>(block), &json,
                   static_cast<_PRINTER_CONFIG*>(const_cast<void*>(cfg)));
    takeText(json, r);
    return r;
}

JsonResult ModuleHost::parseAcl(unsigned int type, const unsigned char* reply) const {
    JsonResult r;
    char* json = &g_untouched;
    // Stays -1 when the module does not write a length.
    int len = -1;
    r.rc = m_acl(type, const_cast<unsigned char*>(reply), &json, &len);
    r.len = len;
    takeText(json, r);
    return r;
}

const std::vector<std::string>& families() {
    static const std::vector<std::string> all{"3751", "4796", "5310N", "Pelgo"};
    return all;
}

std::string libraryPath(const std::string& family) {
    return std::string(MODULE_LIB_DIR) + "/libmodule_" + family + ".so";
}

const ModuleHost& host(const std::string& family) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<ModuleHost>> hosts;
    // Held through the load, so two threads asking for one family cannot load it twice. The
    // returned reference outlives the lock because entries are never erased; a failed load is kept
    // too, so callers check ok().
    std::lock_guard<std::mutex> guard(lock);
    auto& h = hosts[family];
    if (!h) h = std::make_unique<ModuleHost>(libraryPath(family));
    return *h;
}

}  // namespace modtest
