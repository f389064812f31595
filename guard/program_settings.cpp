#include "guard/program_settings.h"

#include <stdlib.h>
#include <string.h>

#include "guard/number.h"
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
constexpr DWORD kBytesPerMiB = 1 << 20;

constexpr int32_t kSwitchedOn = 1;
constexpr int32_t kStartShown = 0;
// The profile reader gives at most this many units of section names.
constexpr DWORD kSectionNamesUnits = 65536;
constexpr size_t kSectionNameUnits = 64;
constexpr char kSectionStem[] = "PROCESSSAFE";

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
};
struct TextKey {
    const char* key;
    Text ProgramSettings::*field;
};
constexpr TextKey kTextKeys[] = {
    {kProcessNameKey, &ProgramSettings::name},
    {kProcessPathKey, &ProgramSettings::path},
    {kOutputKey, &ProgramSettings::output},
    {kNotifyKey, &ProgramSettings::notify},
};
constexpr char kNumberChange[] = "; %s %s %d -> %d";
constexpr char kTextChange[] = "; %s %s \"%t\" -> \"%t\"";
constexpr char kTimesChange[] = "; %s RestartAt \"%s\" -> \"%s\"";
constexpr size_t kRestartAtPrefixBytes = sizeof " RestartAt=" - 1;

// A switch of our own: on only when its value reads as 1.
int32_t SwitchFromNumber(int32_t number) {
    return number == kSwitchedOn ? kSwitchedOn : 0;
}

void NoteIgnored(ProgramSettings& settings, const char* key, const Text& value, int32_t used) {
    if (settings.ignoredCount >= kMostIgnoredValues) return;
    IgnoredValue& ignored = settings.ignored[settings.ignoredCount++];
    ignored.key = key;
    ignored.written = value;
    ignored.used = used;
}

// Without its full path the file is not used at all.
void PlanOutput(ProgramSettings& settings, const wchar_t* settingsPath) {
    if (settings.output.Empty()) return;
    StartPlan& plan = settings.start;
    plan.output = FullPathBeside(settingsPath, settings.output);
    if (!plan.output.Get()) NoteIgnored(settings, kOutputKey, settings.output, 0);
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
    settings.start = PlanStart(settings.path, kStartShown);
    PlanOutput(settings, settingsPath);
    settings.start.lockName = ProgramLockName(settings.path);
}

void DropSharedOutput(ProgramSettings& later, const ProgramSettings& earlier) {
    const wchar_t* file = later.start.output.Get();
    const wchar_t* earlierFile = earlier.start.output.Get();
    if (!file || !earlierFile ||
        CompareStringOrdinal(file, -1, earlierFile, -1, TRUE) != CSTR_EQUAL)
        return;
    NoteIgnored(later, kOutputKey, later.output, 0);
    later.start.output = WideText();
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
    NoteIgnored(settings, key, value, used);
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
    return changes;
}

void LogSettingsNotes(const ProgramSettings& settings) {
    if (!IsGuarded(settings)) return;
    if (settings.name.Empty())
        LogEvent(Event::NoName, "%s: ProcessName is empty, nothing is started", settings.section);
    for (int i = 0; i < settings.ignoredCount; ++i) {
        const IgnoredValue& ignored = settings.ignored[i];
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
    for (IgnoredValue& ignored : settings.ignored)
        ignored.written.Clear();
    settings.start = StartPlan();
}
