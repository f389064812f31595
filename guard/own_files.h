// The folder of the files Ravlok writes itself: its run log, and every other
// file of its own. Beside Ravlok.exe, unless [SYSTEM] LogFolder names another:
// environment variables expanded, a relative path taken from Ravlok's folder,
// made when missing. A machine-wide Ravlok under Program Files cannot write
// its own folder; LogFolder=%LOCALAPPDATA%\Ravlok gives each user a folder
// that user can write.
#pragma once

#include <windows.h>

#include "platform/text.h"
#include "platform/wide_text.h"

// Reads LogFolder from the settings file (the path the profile reader takes).
void ReadOwnFilesFolder(const wchar_t* profilePath);

// The LogFolder value as read; empty without the key.
const Text& OwnFilesFolderSetting();

// Sets the folder for the run. Without the key: Ravlok's own, the first
// folderUnits units of modulePath, as it is. With it: the folder the key
// names, made when missing (with every folder above it that is missing), and
// tried with a file of its own made and removed at once. 0 when the folder is
// ready; else the system's error code, and Ravlok has no such folder.
DWORD ReadyOwnFilesFolder(const WideText& modulePath, int folderUnits);

// The folder with its trailing separator, UTF-16 and zero-ended, and its
// units in *units; NULL (and 0) when there is none.
const wchar_t* OwnFilesFolder(size_t* units);

// When the folder the key names could not be made ready: LogFailed with the
// error code and the folder, once a run; nothing otherwise.
void LogOwnFilesFolderFailure();

// Forgets the key and the folder.
void ClearOwnFilesFolder();

constexpr char kLogFolderKey[] = "LogFolder";
