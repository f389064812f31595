#include "guard/local_time.h"

#include "guard/process_identity.h"
#include "platform/system.h"

bool LocalTimeOf(int64_t utcUnits, SYSTEMTIME* local) {
    const uint64_t units = static_cast<uint64_t>(utcUnits);
    const FILETIME utc = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME universal = {};
    return utcUnits >= 0 && FileTimeToSystemTime(&utc, &universal) &&
           Sys.SystemTimeToTzSpecificLocalTime(nullptr, &universal, local);
}

void FormatDateAndTime(const SYSTEMTIME& time, char (&text)[kDateAndTimeBytes]) {
    wsprintfA(text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
              time.wMinute, time.wSecond);
}

int64_t UtcNowUnits() {
    FILETIME now = {};
    Sys.GetSystemTimeAsFileTime(&now);
    return FileTimeUnits(now);
}
