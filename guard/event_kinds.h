// The kinds of event Ravlok tells of, one table for every output: the word
// that names the kind in a line of the log, the ID under which it is reported
// to the Application log (RavlokEvents.dll holds a message for each), and the
// type a collector filters on. A line is logged by its kind, so a new word
// cannot be written without its row here.
//
// The IDs are stable: a collector's rules name them. They go by area, a
// hundred each, and new kinds take the next free ID of their area.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

enum class Event : uint8_t {
    // 1xx the work period
    Begin,
    End,
    LockFailed,
    Reloaded,
    ReloadFailed,
    // 2xx a guarded program
    Started,
    StartFailed,
    FailedCycles,
    Hint,
    Hung,
    EndFailed,
    NotOurs,
    NoName,
    Ignored,
    Memory,
    Scheduled,
    Restart,
    MemoryUnread,
    Exited,
    NoWatch,
    OutputFailed,
    OutputRollFailed,
    NotifyFailed,
    NoTree,
    Waiting,
    Stopped,
    Close,
    // 3xx the error-dialog closer
    Closed,
    // 4xx the end of the session
    SessionEndAsked,
    SessionEndCalledOff,
    SessionEndTimedOut,
    SessionEnded,
    // 5xx the log and the reports themselves
    RollFailed,
    EventLogFailed,
    LogFailed,
    StatusFailed,
    Count
};

struct EventKind {
    Event kind;
    const char* word;
    DWORD id;
    WORD type;
};

// Information for the normal course, a warning for what a person should look
// at, an error for what failed.
constexpr WORD kInformation = EVENTLOG_INFORMATION_TYPE;
constexpr WORD kWarning = EVENTLOG_WARNING_TYPE;
constexpr WORD kError = EVENTLOG_ERROR_TYPE;

inline constexpr EventKind kEventKinds[] = {
    {Event::Begin, "Begin", 100, kInformation},
    {Event::End, "End", 101, kInformation},
    {Event::LockFailed, "LockFailed", 102, kError},
    {Event::Reloaded, "Reloaded", 103, kInformation},
    {Event::ReloadFailed, "ReloadFailed", 104, kError},
    {Event::Started, "Started", 200, kInformation},
    {Event::StartFailed, "StartFailed", 201, kError},
    {Event::FailedCycles, "FailedCycles", 202, kWarning},
    {Event::Hint, "Hint", 203, kWarning},
    {Event::Hung, "Hung", 204, kWarning},
    {Event::EndFailed, "EndFailed", 205, kError},
    {Event::NotOurs, "NotOurs", 206, kWarning},
    {Event::NoName, "NoName", 207, kWarning},
    {Event::Ignored, "Ignored", 208, kWarning},
    // A copy ended for a rule, and how its end went.
    {Event::Memory, "Memory", 209, kWarning},
    {Event::Scheduled, "Scheduled", 210, kWarning},
    {Event::Restart, "Restart", 211, kWarning},
    {Event::MemoryUnread, "MemoryUnread", 212, kError},
    {Event::Exited, "Exited", 213, kWarning},
    {Event::NoWatch, "NoWatch", 214, kError},
    // A part of a start that could not be had: the copy runs without it.
    {Event::OutputFailed, "OutputFailed", 215, kError},
    {Event::OutputRollFailed, "OutputRollFailed", 216, kError},
    // A Notify command that could not be started: the copy is not touched.
    {Event::NotifyFailed, "NotifyFailed", 217, kError},
    // A job of a copy's own that could not be had: the copy runs without it.
    {Event::NoTree, "NoTree", 218, kError},
    {Event::Waiting, "Waiting", 219, kInformation},
    {Event::Stopped, "Stopped", 220, kInformation},
    // The end of the period, with CloseAtEnd: the normal course.
    {Event::Close, "Close", 221, kInformation},
    {Event::Closed, "Closed", 300, kInformation},
    {Event::SessionEndAsked, "SessionEndAsked", 400, kInformation},
    {Event::SessionEndCalledOff, "SessionEndCalledOff", 401, kInformation},
    {Event::SessionEndTimedOut, "SessionEndTimedOut", 402, kWarning},
    {Event::SessionEnded, "SessionEnded", 403, kInformation},
    {Event::RollFailed, "RollFailed", 500, kError},
    // Told in the file log only: there is no source to report it to.
    {Event::EventLogFailed, "EventLogFailed", 501, kError},
    // Told to the Application log only: the file log has no folder.
    {Event::LogFailed, "LogFailed", 502, kError},
    {Event::StatusFailed, "StatusFailed", 503, kError},
};

constexpr size_t kEventKindCount = sizeof kEventKinds / sizeof kEventKinds[0];

// Each row stands at the place of its kind, so a kind is looked up by index.
constexpr bool RowsInKindOrder() {
    for (size_t i = 0; i < kEventKindCount; ++i)
        if (static_cast<size_t>(kEventKinds[i].kind) != i) return false;
    return kEventKindCount == static_cast<size_t>(Event::Count);
}
static_assert(RowsInKindOrder(), "every kind has one row, in the order of the kinds");

constexpr bool IdsUnique() {
    for (size_t i = 0; i < kEventKindCount; ++i)
        for (size_t j = i + 1; j < kEventKindCount; ++j)
            if (kEventKinds[i].id == kEventKinds[j].id) return false;
    return true;
}
static_assert(IdsUnique(), "no two kinds share an event ID");

constexpr bool SameWord(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool WordsUnique() {
    for (size_t i = 0; i < kEventKindCount; ++i) {
        if (!*kEventKinds[i].word) return false;
        for (size_t j = i + 1; j < kEventKindCount; ++j)
            if (SameWord(kEventKinds[i].word, kEventKinds[j].word)) return false;
    }
    return true;
}
static_assert(WordsUnique(), "every kind has a word of its own");

constexpr const EventKind& KindOf(Event kind) {
    return kEventKinds[static_cast<size_t>(kind)];
}
