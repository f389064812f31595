// The times of day at which a guarded program gets a fresh start, and the
// rule that tells at a check whether one of them has come. Pure logic on
// minutes of local time counted from 1601 (as a FILETIME counts), no Windows
// calls; the clock is read by the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/text.h"

constexpr int kMostRestartTimes = 4;
constexpr int64_t kMinutesPerDay = 1440;

// Minutes since midnight, in the order written, each once.
struct RestartTimes {
    int count = 0;
    int16_t minutes[kMostRestartTimes] = {};
};

// "HH:MM", 24-hour, two digits each, up to four separated by '|'; blanks
// around a time are allowed. A time written otherwise is left out, and so
// is a repeat of one already taken.
RestartTimes RestartTimesFromText(const Text& value);

// The period begins at nowMinute: every time that has already come today
// waits for its next day. The moment of the latest time dealt with so, in
// minutes of local time since 1601 (0 without times): a time counts only
// when its moment comes after it.
int64_t BeginRestartTimes(const RestartTimes& times, int64_t nowMinute);

// At a check at nowMinute: true when the moment of one of the times has come
// since *doneMinute, the latest one dealt with (once, however many have
// come), which it then becomes; *which holds the latest of them as minutes
// since midnight. A clock set back makes nothing come again until it has
// passed what was already dealt with.
bool RestartTimeHasCome(const RestartTimes& times, int64_t* doneMinute, int64_t nowMinute,
                        int* which);

// " RestartAt=03:00|15:00", as ASCII; empty without times.
constexpr size_t kRestartTimesTextBytes = 40;
void DescribeRestartTimes(const RestartTimes& times, char (&buffer)[kRestartTimesTextBytes]);
