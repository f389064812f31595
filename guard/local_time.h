// Moments told in local time: the log's stamps, when a copy ended, when the
// work period ends.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// "YYYY-MM-DD HH:MM:SS" and its ending zero; the time alone starts at
// kTimeOfDayAt.
constexpr size_t kDateAndTimeBytes = 20;
constexpr size_t kTimeOfDayAt = 11;

// The local time of a moment given in 100-ns units since 1601 in UTC (a
// FILETIME's count), by the time zone's rules for that date; false when the
// system cannot tell it.
bool LocalTimeOf(int64_t utcUnits, SYSTEMTIME* local);

void FormatDateAndTime(const SYSTEMTIME& time, char (&text)[kDateAndTimeBytes]);

// The system's clock now, in 100-ns units since 1601 in UTC.
int64_t UtcNowUnits();
