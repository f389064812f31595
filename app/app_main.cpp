#include "app/app_main.h"

#include <string.h>

#include "app/cwindow.h"
#include "app/designer_runtime.h"
#include "app/main_form.h"
#include "platform/system.h"

namespace {

constexpr int32_t kProbeLoaded = 1;
constexpr int32_t kProbeNothing = 0;
constexpr int32_t kProbeBadArgument = static_cast<int32_t>(E_INVALIDARG);
constexpr HWND kNoParent = nullptr;
constexpr int32_t kRunModally = 1;
constexpr int32_t kNoUserValue = 0;
constexpr wchar_t kQuote = L'"';
constexpr wchar_t kLastBlank = L' '; // every code up to 0x20 counts as a blank
constexpr char kPathSeparator = '\\';

struct RichEditLibrary {
    const char* file;
    const char* windowClass;
};

// Newest first: the first that loads names the class the program would use.
const RichEditLibrary kRichEditLibraries[] = {
    {"MSFTEDIT.DLL", "RichEdit50W"},
    {"RICHED20.DLL", "RichEdit20A"},
    {"RICHED32.DLL", "RichEdit"},
};

// From the system folder by full path: a library of that name planted beside
// the executable or in the current folder is never the one loaded.
HMODULE LoadSystemLibrary(const char* file) {
    char path[MAX_PATH];
    const UINT folder = GetSystemDirectoryA(path, MAX_PATH);
    const size_t fileSize = strlen(file);
    if (folder == 0 || folder + 1 + fileSize >= MAX_PATH) return nullptr;
    size_t used = folder;
    if (path[used - 1] != kPathSeparator) path[used++] = kPathSeparator;
    memcpy(path + used, file, fileSize + 1);
    return Sys.LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

int32_t RichEditProbe(HMODULE* library, Text* className) {
    if (!library || !className) return kProbeBadArgument;
    for (const RichEditLibrary& candidate : kRichEditLibraries) {
        *library = LoadSystemLibrary(candidate.file);
        if (*library) {
            *className = Text(candidate.windowClass);
            return kProbeLoaded;
        }
    }
    return kProbeNothing;
}

int32_t AppMain(HINSTANCE, HINSTANCE, const wchar_t*, int32_t) {
    HMODULE richEdit = nullptr;
    Text richEditClass;
    RichEditProbe(&richEdit, &richEditClass);
    // Comes back only when the main form was not made: its creation runs the
    // work period, which ends the process.
    ShowMainForm(kNoParent, kRunModally, kNoUserValue);
    if (richEdit) FreeLibrary(richEdit);
    return FormUserValue;
}

const wchar_t* CommandTail(const wchar_t* commandLine) {
    const wchar_t* at = commandLine;
    if (*at == kQuote) {
        ++at;
        while (*at && *at != kQuote)
            ++at;
        if (*at == kQuote) ++at;
    } else {
        while (*at > kLastBlank)
            ++at;
    }
    while (*at && *at <= kLastBlank)
        ++at;
    return at;
}

int32_t ShowCommandOf(const STARTUPINFOA& start) {
    if (start.dwFlags & STARTF_USESHOWWINDOW) return start.wShowWindow;
    return SW_SHOWDEFAULT;
}

void ClearShellState() {
    FormUserValue = 0;
    FormCreationsRunning = 0;
    ActiveFormWindow = nullptr;
    ResetWindowClassCount();
}
