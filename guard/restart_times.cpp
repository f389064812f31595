#include "guard/restart_times.h"

namespace {

constexpr char kColon = ':';
constexpr size_t kTimeChars = 5; // "HH:MM"
constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerHour = 60;
constexpr int kDecimal = 10;
constexpr char kBeginLineKey[] = " RestartAt=";
constexpr char kBeginLineSeparator[] = "|";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int TwoDigits(const char* at) {
    return (at[0] - '0') * kDecimal + (at[1] - '0');
}

// Minutes since midnight of "HH:MM", or -1.
int TimeOfDay(const char* at, size_t size) {
    // The size is tested first, so no character past a short piece is read.
    if (size != kTimeChars || at[2] != kColon) return -1;
    if (!IsDigit(at[0]) || !IsDigit(at[1]) || !IsDigit(at[3]) || !IsDigit(at[4])) return -1;
    const int hour = TwoDigits(at);
    const int minute = TwoDigits(at + 3);
    if (hour >= kHoursPerDay || minute >= kMinutesPerHour) return -1;
    return hour * kMinutesPerHour + minute;
}

// Takes the -1 of TimeOfDay as nothing to add; once the list is full, later times are dropped.
void Take(RestartTimes& times, int minute) {
    if (minute < 0 || times.count == kMostRestartTimes) return;
    for (int i = 0; i < times.count; ++i)
        if (times.minutes[i] == minute) return;
    times.minutes[times.count++] = static_cast<int16_t>(minute);
}

// The day a moment falls on, counted from 1601. The clock gives no moment
// before it, so unsigned division serves (the program has no other 64-bit
// signed division).
int64_t DayOf(int64_t minute) {
    return static_cast<int64_t>(static_cast<uint64_t>(minute) / kMinutesPerDay);
}

// The latest moment, at or before nowMinute, of any of the times.
int64_t LatestMoment(const RestartTimes& times, int64_t nowMinute) {
    const int64_t today = DayOf(nowMinute) * kMinutesPerDay;
    int64_t latest = INT64_MIN;
    for (int i = 0; i < times.count; ++i) {
        int64_t moment = today + times.minutes[i];
        if (moment > nowMinute) moment -= kMinutesPerDay;
        if (moment > latest) latest = moment;
    }
    return latest;
}

} // namespace

RestartTimes RestartTimesFromText(const Text& value) {
    RestartTimes times;
    size_t at = 0;
    for (TextPiece piece; NextPiece(value, &at, &piece);)
        Take(times, TimeOfDay(piece.bytes, piece.size));
    return times;
}

int64_t BeginRestartTimes(const RestartTimes& times, int64_t nowMinute) {
    return times.count > 0 ? LatestMoment(times, nowMinute) : 0;
}

bool RestartTimeHasCome(const RestartTimes& times, int64_t* doneMinute, int64_t nowMinute,
                        int* which) {
    if (times.count == 0) return false;
    const int64_t latest = LatestMoment(times, nowMinute);
    if (latest <= *doneMinute) return false;
    *doneMinute = latest;
    *which = static_cast<int>(latest - DayOf(latest) * kMinutesPerDay);
    return true;
}

void DescribeRestartTimes(const RestartTimes& times, char (&buffer)[kRestartTimesTextBytes]) {
    // Nothing checks the bound below: four times take 11 + 5 + 3 * 6 = 34 characters and the
    // terminator, within 40; a fifth would need 41.
    size_t used = 0;
    buffer[0] = '\0';
    for (int i = 0; i < times.count; ++i) {
        const int hour = times.minutes[i] / kMinutesPerHour;
        const int minute = times.minutes[i] % kMinutesPerHour;
        const char* lead = i == 0 ? kBeginLineKey : kBeginLineSeparator;
        while (*lead)
            buffer[used++] = *lead++;
        buffer[used++] = static_cast<char>('0' + hour / kDecimal);
        buffer[used++] = static_cast<char>('0' + hour % kDecimal);
        buffer[used++] = kColon;
        buffer[used++] = static_cast<char>('0' + minute / kDecimal);
        buffer[used++] = static_cast<char>('0' + minute % kDecimal);
    }
    buffer[used] = '\0';
}
