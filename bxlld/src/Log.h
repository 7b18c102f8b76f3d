// Log entries of the driver on standard output: "[bxdrv][Level]file__function__line: message".
#pragma once

#include <sstream>
#include <string>

namespace bxdrv {

enum class LogLevel { Info, Error };

// Writes one whole entry in a single write, so that entries of several threads do not mix inside a line.
void writeLog(LogLevel level, const char* file, const char* func, int line, const std::string& message);

}  // namespace bxdrv

#define BXDRV_LOG(level, expr)                                                       \
    do {                                                                             \
        std::ostringstream bxdrv_log_text_;                                          \
        bxdrv_log_text_ << expr;                                                     \
        ::bxdrv::writeLog(level, __FILE__, __func__, __LINE__, bxdrv_log_text_.str()); \
    } while (0)

#define BX_INFO(expr) BXDRV_LOG(::bxdrv::LogLevel::Info, expr)
#define BX_ERROR(expr) BXDRV_LOG(::bxdrv::LogLevel::Error, expr)
// An entry whose message is a record dump: the dump starts on a line of its own.
#define BX_INFO_DUMP(record) BXDRV_LOG(::bxdrv::LogLevel::Info, '\n' << (record))
