#include "guard/program_settings.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "guard/number.h"
#include "guard/program_environment.h"
#include "guard/program_lock.h"
#include "guard/program_path.h"
#include "guard/run_log.h"
#include "guard/settings.h"
#include "platform/system.h"

namespace {

constexpr const char* kSectionNames[kMostPrograms] = {
    "ProcessSafe",  "ProcessSafe2", "ProcessSafe3", "ProcessSafe4",
    "ProcessSafe5", "ProcessSafe6", "ProcessSafe7", "ProcessSafe8",
};
constexpr char kModeKey[] = "Mode";
constexpr char kProcessNameKey[] = "ProcessName";
constexpr char kProcessPathKey[] = "ProcessPath";
constexpr char kIntervalKey[] = "Interval";
constexpr char kHangRestartKey[] = "HangRestart";
constexpr char kExitRestartKey[] = "ExitRestart";
constexpr char kMemoryRestartKey[] = "MemoryRestart";
constexpr char kRestartAtKey[] = "RestartAt";
constexpr char kCloseWaitKey[] = "CloseWait";
constexpr char kNotifyKey[] = "Notify";
constexpr char kOutputKey[] = "Output";
constexpr char kOutputLimitKey[] = "OutputLimit";
constexpr char kShowKey[] = "Show";
constexpr char kFolderKey[] = "Folder";
constexpr char kEnvironmentKey[] = "Environment";
constexpr char kStartDelayKey[] = "StartDelay";
constexpr char kAfterKey[] = "After";
constexpr char kStopCodesKey[] = "StopCodes";
constexpr char kCloseAtEndKey[] = "CloseAtEnd";
constexpr char kTreeKey[] = "Tree";
constexpr DWORD kBytesPerMiB = 1 << 20;

constexpr int32_t kSwitchedOn = 1;
constexpr int32_t kStartShown = 0;
// The profile reader gives at most this many units of section names.
constexpr DWORD kSectionNamesUnits = 65536;
constexpr size_t kSectionNameUnits = 64;
constexpr char kSectionStem[] = "PROCESSSAFE";

// The Show words, letter case aside, and what a start is given for each.
constexpr const char* kShowWords[] = {"normal", "hidden", "minimized", "maximized"};
struct ShowWay {
    WORD show;
    DWORD creationFlags;
};
constexpr ShowWay kShowWays[] = {
    {SW_SHOWNORMAL, 0},
    // A console program gets no console window either.
    {SW_HIDE, CREATE_NO_WINDOW},
    // It takes no focus from what the user is doing.
    {SW_SHOWMINNOACTIVE, 0},
    {SW_SHOWMAXIMIZED, 0},
};
constexpr int8_t kShowWayCount = sizeof kShowWays / sizeof kShowWays[0];
static_assert(sizeof kShowWords / sizeof kShowWords[0] == kShowWayCount, "a word for each way");

constexpr char kPairNameEnd = '=';
constexpr DWORD kDecimal = 10;
constexpr DWORD kHex = 16;
constexpr DWORD kLargestCode = 0xFFFFFFFF;
constexpr char kLowerCaseBit = 0x20;

// The keys compared when the file is read again, by the kind of their value.
struct NumberKey {
    const char* key;
    int32_t ProgramSettings::*field;
};
constexpr NumberKey kNumberKeys[] = {
    {kIntervalKey, &ProgramSettings::intervalSeconds},
    {kHangRestartKey, &ProgramSettings::hangRestartSeconds},
    {kMemoryRestartKey, &ProgramSettings::memoryRestartMiB},
    {kCloseWaitKey, &ProgramSettings::closeWaitSeconds},
    {kExitRestartKey, &ProgramSettings::exitRestart},
    {kOutputLimitKey, &ProgramSettings::outputLimitMiB},
    {kStartDelayKey, &ProgramSettings::startDelaySeconds},
    {kTreeKey, &ProgramSettings::tree},
    {kCloseAtEndKey, &ProgramSettings::closeAtEnd},
};
struct TextKey {
    const char* key;
    Text ProgramSettings::*field;
};
constexpr TextKey kTextKeys[] = {
    {kProcessNameKey, &ProgramSettings::name},   {kProcessPathKey, &ProgramSettings::path},
    {kOutputKey, &ProgramSettings::output},      {kNotifyKey, &ProgramSettings::notify},
    {kFolderKey, &ProgramSettings::folder},      {kEnvironmentKey, &ProgramSettings::environment},
    {kAfterKey, &ProgramSettings::afterWritten},
};
constexpr char kNumberChange[] = "; %s %s %d -> %d";
constexpr char kTextChange[] = "; %s %s \"%t\" -> \"%t\"";
constexpr char kTimesChange[] = "; %s RestartAt \"%s\" -> \"%s\"";
constexpr char kWordsChange[] = "; %s %s \"%s\" -> \"%s\"";
// Eight codes of up to ten digits, each after a '|'.
constexpr size_t kStopCodesTextBytes = kMostStopCodes * 11 + 1;
constexpr size_t kRestartAtPrefixBytes = sizeof " RestartAt=" - 1;

// A switch of our own: on only when its value reads as 1.
int32_t SwitchFromNumber(int32_t number) {
    return number == kSwitchedOn ? kSwitchedOn : 0;
}

// A value not taken as written, whatever it reads as: the value used
// instead, or none (kNotUsed).
void NoteIgnored(ProgramSettings& settings, const char* key, const TextPiece& written,
                 int32_t used = kNotUsed) {
    if (settings.ignoredCount >= kMostIgnoredValues) return;
    IgnoredValue& ignored = settings.ignored[settings.ignoredCount++];
    ignored.key = key;
    ignored.written.Assign(written.bytes, written.size);
    ignored.used = used;
}

// The output file is not used at all, and that is said once.
void IgnoreOutput(ProgramSettings& settings) {
    NoteIgnored(settings, kOutputKey, PieceOf(settings.output), 0);
    settings.start.output = WideText();
}

// Without its full path the file is not used at all.
void PlanOutput(ProgramSettings& settings, const wchar_t* settingsPath) {
    if (settings.output.Empty()) return;
    StartPlan& plan = settings.start;
    plan.output = FullPathBeside(settingsPath, settings.output);
    if (!plan.output.Get()) IgnoreOutput(settings);
    plan.outputLimitBytes = kBytesPerMiB * static_cast<DWORD>(settings.outputLimitMiB);
}

// A key of our own read by its rule from the number the value gives.
int32_t ReadOwnKey(const wchar_t* path, ProgramSettings& settings, const char* key,
                   int32_t (*rule)(int32_t)) {
    const Text value = ReadIniText(path, settings.section, key);
    const int32_t used = rule(NumberFromText(value));
    NoteValueUsed(settings, key, value, used);
    return used;
}

DWORD DigitOf(char c) {
    if (c >= '0' && c <= '9') return static_cast<DWORD>(c - '0');
    c = static_cast<char>(c | kLowerCaseBit);
    if (c >= 'a' && c <= 'f') return static_cast<DWORD>(c - 'a' + kDecimal);
    return kHex;
}

// A whole number as StopCodes and StartDelay write it: decimal digits, or
// 0x and hex digits, within 32 bits. False for anything else.
bool WholeNumber(const char* at, size_t size, DWORD* number) {
    DWORD base = kDecimal;
    if (size > 2 && at[0] == '0' && (at[1] | kLowerCaseBit) == 'x') {
        base = kHex;
        at += 2;
        size -= 2;
    }
    DWORD value = 0;
    for (size_t i = 0; i < size; ++i) {
        const DWORD digit = DigitOf(at[i]);
        if (digit >= base || value > (kLargestCode - digit) / base) return false;
        value = value * base + digit;
    }
    *number = value;
    return size > 0;
}

// The Show word in force; empty for none.
const char* ShowWord(int8_t show) {
    return show == kNoShow ? "" : kShowWords[show - 1];
}

// The StopCodes in force, "0|16"; empty for none.
void DescribeStopCodes(const ProgramSettings& settings, char (&text)[kStopCodesTextBytes]) {
    int used = 0;
    text[0] = '\0';
    for (int i = 0; i < settings.stopCodeCount; ++i)
        used += wsprintfA(text + used, i == 0 ? "%u" : "|%u", settings.stopCodes[i]);
}

// 1 + the row of the word that value is, letter case aside; 0 for none.
int8_t RowOf(const Text& value, const char* const* words, int8_t count) {
    for (int8_t row = 0; row < count; ++row)
        if (lstrcmpiA(value.Data(), words[row]) == 0) return row + 1;
    return 0;
}

int8_t ShowWayOf(ProgramSettings& settings, const Text& value) {
    const int8_t way = RowOf(value, kShowWords, kShowWayCount);
    if (way == kNoShow && !value.Empty()) NoteIgnored(settings, kShowKey, PieceOf(value));
    return way;
}

int32_t StartDelayOf(ProgramSettings& settings, const Text& value) {
    DWORD seconds = 0;
    if (value.Empty()) return kNoStartDelay;
    if (WholeNumber(value.Data(), value.Size(), &seconds) && seconds <= kLongestStartDelaySeconds)
        return static_cast<int32_t>(seconds);
    NoteIgnored(settings, kStartDelayKey, PieceOf(value));
    return kNoStartDelay;
}

void ReadStopCodes(ProgramSettings& settings, const Text& value) {
    size_t at = 0;
    for (TextPiece piece; !value.Empty() && NextPiece(value, &at, &piece);) {
        DWORD code = 0;
        if (piece.size == 0) continue;
        if (settings.stopCodeCount < kMostStopCodes && WholeNumber(piece.bytes, piece.size, &code))
            settings.stopCodes[settings.stopCodeCount++] = code;
        else
            NoteIgnored(settings, kStopCodesKey, piece);
    }
}

// The pairs of Environment that hold a name and a '=', into pairs; each
// other is noted as ignored, and so is every pair past the most read.
int EnvironmentPairs(ProgramSettings& settings, TextPiece (&pairs)[kMostEnvironmentPairs]) {
    int count = 0;
    size_t at = 0;
    for (TextPiece piece; NextPiece(settings.environment, &at, &piece);) {
        if (piece.size == 0) continue;
        const void* nameEnd = memchr(piece.bytes, kPairNameEnd, piece.size);
        if (nameEnd && nameEnd != piece.bytes && count < kMostEnvironmentPairs)
            pairs[count++] = piece;
        else
            NoteIgnored(settings, kEnvironmentKey, piece);
    }
    return count;
}

// The start's folder: a Folder without a full path is not used at all.
void PlanFolder(ProgramSettings& settings, const wchar_t* settingsPath) {
    if (settings.folder.Empty()) return;
    WideText folder = FullPathBeside(settingsPath, settings.folder);
    if (folder.Get())
        settings.start.folder = static_cast<WideText&&>(folder);
    else
        NoteIgnored(settings, kFolderKey, PieceOf(settings.folder));
}

// Letter case aside, as the profile reader compares section names.
bool SameSectionName(const wchar_t* name, size_t units, const char* ascii, bool stemOnly) {
    size_t at = 0;
    for (; ascii[at] != '\0'; ++at) {
        if (at == units) return false;
        wchar_t upper = ascii[at] >= 'a' && ascii[at] <= 'z' ? ascii[at] - 'a' + 'A' : ascii[at];
        if (name[at] != upper) return false;
    }
    return stemOnly || at == units;
}

// A section named like a guarded program's that is none of the eight read
// ([ProcessSafe9], [ProcessSafe1]): its keys are never looked at.
bool IsUnreadProgramSection(const wchar_t* name, size_t units) {
    wchar_t upper[kSectionNameUnits];
    if (units >= kSectionNameUnits) return false;
    memcpy(upper, name, units * sizeof(wchar_t));
    CharUpperBuffW(upper, static_cast<DWORD>(units));
    if (!SameSectionName(upper, units, kSectionStem, true)) return false;
    for (const char* section : kSectionNames)
        if (SameSectionName(upper, units, section, false)) return false;
    return true;
}

} // namespace

const char* ProgramSection(int index) {
    return kSectionNames[index];
}

bool IsGuarded(const ProgramSettings& settings) {
    return settings.mode == kSwitchedOn;
}

// A ProcessPath is a command line: the quotes written around its parts stay.
void ReadModeAndProgram(const wchar_t* settingsPath, ProgramSettings& settings) {
    settings.mode = ReadIniNumber(settingsPath, settings.section, kModeKey);
    if (!IsGuarded(settings)) return;
    const Text section(settings.section);
    settings.name = ReadIniValue(settingsPath, section, Text(kProcessNameKey));
    settings.path = ReadIniValueAsWritten(settingsPath, section, Text(kProcessPathKey));
}

void ReadOwnKeys(const wchar_t* path, ProgramSettings& settings) {
    if (!IsGuarded(settings)) return;
    settings.intervalSeconds = ReadOwnKey(path, settings, kIntervalKey, IntervalFromNumber);
    settings.hangRestartSeconds =
        ReadOwnKey(path, settings, kHangRestartKey, HangRestartFromNumber);
    settings.memoryRestartMiB =
        ReadOwnKey(path, settings, kMemoryRestartKey, MemoryRestartFromNumber);
    settings.restartTimes =
        RestartTimesFromText(ReadIniText(path, settings.section, kRestartAtKey));
    settings.closeWaitSeconds = ReadOwnKey(path, settings, kCloseWaitKey, CloseWaitFromNumber);
    settings.exitRestart = ReadOwnKey(path, settings, kExitRestartKey, SwitchFromNumber);
    settings.output = ReadIniText(path, settings.section, kOutputKey);
    settings.outputLimitMiB = ReadOwnKey(path, settings, kOutputLimitKey, OutputLimitFromNumber);
    // A command line, as ProcessPath is.
    settings.notify = ReadIniValueAsWritten(path, Text(settings.section), Text(kNotifyKey));
    settings.tree = ReadOwnKey(path, settings, kTreeKey, SwitchFromNumber);
    const char* section = settings.section;
    settings.show = ShowWayOf(settings, ReadIniText(path, section, kShowKey));
    settings.folder = ReadIniText(path, section, kFolderKey);
    settings.environment = ReadIniText(path, section, kEnvironmentKey);
    settings.startDelaySeconds = StartDelayOf(settings, ReadIniText(path, section, kStartDelayKey));
    settings.afterWritten = ReadIniText(path, section, kAfterKey);
    settings.after = RowOf(settings.afterWritten, kSectionNames, kMostPrograms);
    ReadStopCodes(settings, ReadIniText(path, section, kStopCodesKey));
    settings.closeAtEnd = ReadOwnKey(path, settings, kCloseAtEndKey, SwitchFromNumber);
    PlanProgramStart(settings, path);
}

ProgramSettings ReadProgramSettings(const wchar_t* settingsPath, const char* section) {
    ProgramSettings settings;
    settings.section = section;
    ReadModeAndProgram(settingsPath, settings);
    ReadOwnKeys(settingsPath, settings);
    return settings;
}

void PlanProgramStart(ProgramSettings& settings, const wchar_t* settingsPath) {
    // Planned in place: a section is read once, into a record whose plan is
    // still empty.
    StartPlan& plan = settings.start;
    PlanStart(plan, settings.path, kStartShown);
    PlanOutput(settings, settingsPath);
    settings.start.tree = settings.tree == kSwitchedOn;
    plan.lockName = ProgramLockName(settings.path);
    if (settings.show != kNoShow) {
        plan.show = kShowWays[settings.show - 1].show;
        plan.creationFlags |= kShowWays[settings.show - 1].creationFlags;
    }
    PlanFolder(settings, settingsPath);
    TextPiece pairs[kMostEnvironmentPairs];
    const int count = settings.environment.Empty() ? 0 : EnvironmentPairs(settings, pairs);
    if (count == 0) return;
    plan.environment = EnvironmentBlock(pairs, count);
    plan.creationFlags |= CREATE_UNICODE_ENVIRONMENT;
}

void DropAfter(ProgramSettings& settings) {
    NoteIgnored(settings, kAfterKey, PieceOf(settings.afterWritten));
    settings.after = kNoAfter;
}

bool IsStopCode(const ProgramSettings& settings, DWORD code) {
    for (int i = 0; i < settings.stopCodeCount; ++i)
        if (settings.stopCodes[i] == code) return true;
    return false;
}

void DropSharedOutput(ProgramSettings& later, const ProgramSettings& earlier) {
    const wchar_t* file = later.start.output.Get();
    const wchar_t* earlierFile = earlier.start.output.Get();
    if (!file || !earlierFile ||
        CompareStringOrdinal(file, -1, earlierFile, -1, TRUE) != CSTR_EQUAL)
        return;
    IgnoreOutput(later);
}

int32_t IntervalFromNumber(int32_t number) {
    if (number < kShortestIntervalSeconds || number > kLongestIntervalSeconds)
        return kDefaultIntervalSeconds;
    return number;
}

int32_t HangRestartFromNumber(int32_t number) {
    if (number <= 0) return 0;
    if (number < kShortestHangRestartSeconds) return kShortestHangRestartSeconds;
    if (number > kLongestHangRestartSeconds) return kLongestHangRestartSeconds;
    return number;
}

int32_t CloseWaitFromNumber(int32_t number) {
    if (number < kShortestCloseWaitSeconds || number > kLongestCloseWaitSeconds)
        return kDefaultCloseWaitSeconds;
    return number;
}

int32_t MemoryRestartFromNumber(int32_t number) {
    if (number < kShortestMemoryRestartMiB || number > kLongestMemoryRestartMiB) return 0;
    return number;
}

int32_t OutputLimitFromNumber(int32_t number) {
    if (number < kShortestOutputLimitMiB || number > kLongestOutputLimitMiB)
        return kDefaultOutputLimitMiB;
    return number;
}

void NoteValueUsed(ProgramSettings& settings, const char* key, const Text& value, int32_t used) {
    if (value.Empty() || NumberFromText(value) == used) return;
    NoteIgnored(settings, key, PieceOf(value), used);
}

// A section not guarded reads none of these keys and shows none of them.
void AppendOwnValues(const ProgramSettings& settings, Text* details) {
    if (!IsGuarded(settings)) return;
    AppendLogDetails(details, " Interval=%d", settings.intervalSeconds);
    if (settings.hangRestartSeconds != 0)
        AppendLogDetails(details, " HangRestart=%d", settings.hangRestartSeconds);
    if (settings.memoryRestartMiB != 0)
        AppendLogDetails(details, " MemoryRestart=%d", settings.memoryRestartMiB);
    char times[kRestartTimesTextBytes];
    DescribeRestartTimes(settings.restartTimes, times);
    AppendLogDetails(details, "%s", times);
    if (settings.closeWaitSeconds != kDefaultCloseWaitSeconds)
        AppendLogDetails(details, " CloseWait=%d", settings.closeWaitSeconds);
    if (settings.exitRestart == kSwitchedOn) AppendLogDetails(details, " ExitRestart=1");
    if (settings.start.output.Get())
        AppendLogDetails(details, " Output=\"%t\" OutputLimit=%d", &settings.output,
                         settings.outputLimitMiB);
    if (settings.tree == kSwitchedOn) AppendLogDetails(details, " Tree=1");
    if (settings.show != kNoShow) AppendLogDetails(details, " Show=%s", ShowWord(settings.show));
    if (!settings.environment.Empty())
        AppendLogDetails(details, " Environment=\"%t\"", &settings.environment);
    if (settings.startDelaySeconds != kNoStartDelay)
        AppendLogDetails(details, " StartDelay=%d", settings.startDelaySeconds);
    if (settings.after != kNoAfter)
        AppendLogDetails(details, " After=%s", kSectionNames[AfterIndex(settings)]);
    char codes[kStopCodesTextBytes];
    DescribeStopCodes(settings, codes);
    if (codes[0]) AppendLogDetails(details, " StopCodes=%s", codes);
    if (settings.closeAtEnd == kSwitchedOn) AppendLogDetails(details, " CloseAtEnd=1");
}

void AppendProgramPart(Text* details, const ProgramSettings& settings) {
    AppendLogDetails(details, "; %s Mode=%d ProcessName=\"%t\" ProcessPath=\"%t\"",
                     settings.section, settings.mode, &settings.name, &settings.path);
    AppendOwnValues(settings, details);
    AppendLogDetails(details, " ");
    AppendStartPart(details, settings);
}

// The command lines go in angle brackets, which no Windows path holds, since
// a command line may hold quotes of its own.
void AppendStartPart(Text* details, const ProgramSettings& settings) {
    AppendLogDetails(details, "command line <%t> in folder <%w>", &settings.start.commandLine,
                     settings.start.folder.Get());
    if (!settings.notify.Empty()) AppendLogDetails(details, " Notify=<%t>", &settings.notify);
}

int AppendSettingsChanges(Text* details, const ProgramSettings& old, const ProgramSettings& fresh) {
    const char* section = old.section;
    if (!IsGuarded(old) && !IsGuarded(fresh)) return 0;
    if (IsGuarded(old) != IsGuarded(fresh)) {
        AppendLogDetails(details, kNumberChange, section, kModeKey, old.mode, fresh.mode);
        return 1;
    }
    int changes = 0;
    for (const TextKey& key : kTextKeys) {
        if (old.*key.field == fresh.*key.field) continue;
        AppendLogDetails(details, kTextChange, section, key.key, &(old.*key.field),
                         &(fresh.*key.field));
        ++changes;
    }
    for (const NumberKey& key : kNumberKeys) {
        if (old.*key.field == fresh.*key.field) continue;
        AppendLogDetails(details, kNumberChange, section, key.key, old.*key.field,
                         fresh.*key.field);
        ++changes;
    }
    char before[kRestartTimesTextBytes], after[kRestartTimesTextBytes];
    DescribeRestartTimes(old.restartTimes, before);
    DescribeRestartTimes(fresh.restartTimes, after);
    if (strcmp(before, after) != 0) {
        // Without the key's name the description gives.
        const auto value = [](const char* text) {
            return *text ? text + kRestartAtPrefixBytes : text;
        };
        AppendLogDetails(details, kTimesChange, section, value(before), value(after));
        ++changes;
    }
    if (old.show != fresh.show) {
        AppendLogDetails(details, kWordsChange, section, kShowKey, ShowWord(old.show),
                         ShowWord(fresh.show));
        ++changes;
    }
    char oldCodes[kStopCodesTextBytes], freshCodes[kStopCodesTextBytes];
    DescribeStopCodes(old, oldCodes);
    DescribeStopCodes(fresh, freshCodes);
    if (strcmp(oldCodes, freshCodes) != 0) {
        AppendLogDetails(details, kWordsChange, section, kStopCodesKey, oldCodes, freshCodes);
        ++changes;
    }
    return changes;
}

void LogSettingsNotes(const ProgramSettings& settings) {
    if (!IsGuarded(settings)) return;
    if (settings.name.Empty())
        LogEvent(Event::NoName, "%s: ProcessName is empty, nothing is started", settings.section);
    for (int i = 0; i < settings.ignoredCount; ++i) {
        const IgnoredValue& ignored = settings.ignored[i];
        if (ignored.used == kNotUsed)
            LogEvent(Event::Ignored, "%s %s=\"%t\": not used", settings.section, ignored.key,
                     &ignored.written);
        else
            LogEvent(Event::Ignored, "%s %s=\"%t\": %d used", settings.section, ignored.key,
                     &ignored.written, ignored.used);
    }
}

void LogUnreadSections(const wchar_t* settingsPath) {
    wchar_t* names = static_cast<wchar_t*>(malloc(kSectionNamesUnits * sizeof(wchar_t)));
    if (!names) return;
    const DWORD units = Sys.GetPrivateProfileSectionNamesW(names, kSectionNamesUnits, settingsPath);
    for (DWORD at = 0; at < units && names[at] != L'\0';) {
        const size_t size = wcslen(names + at);
        if (IsUnreadProgramSection(names + at, size))
            LogEvent(Event::Ignored, "%w: only ProcessSafe to ProcessSafe8 are read", names + at);
        at += static_cast<DWORD>(size) + 1;
    }
    free(names);
}

void ReleaseSettingsTexts(ProgramSettings& settings) {
    settings.name.Clear();
    settings.path.Clear();
    settings.notify.Clear();
    settings.output.Clear();
    settings.folder.Clear();
    settings.environment.Clear();
    settings.afterWritten.Clear();
    for (IgnoredValue& ignored : settings.ignored)
        ignored.written.Clear();
    settings.start.~StartPlan();
    new (&settings.start) StartPlan();
}
