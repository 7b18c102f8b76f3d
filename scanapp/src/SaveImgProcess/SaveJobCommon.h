// What the save job's two source files share: its log records and a scope guard.
#pragma once

#include <utility>

#include "Util/Logger.h"

// Records of the save job: INFO level, filed under one source name for both
// files of the job (the writers and the OCR output).
#define SAVE_LOG(fmt, ...) \
    KLOG_WRITE(Logger::LevelInfo, "src/SaveImgProcess/SaveImgProcess", fmt, ##__VA_ARGS__)

namespace kovrel {

// Runs a function when the scope ends, however it ends (temporary files and
// the OCR process are cleaned up also when a writer throws).
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F m_f;
};

}  // namespace kovrel
