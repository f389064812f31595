// The folder Ravlok runs from: the executable's path, the settings file beside
// it, and the lock that keeps one guard per folder.
#pragma once

#include <windows.h>

#include "platform/wide_text.h"

// The executable's full path as the system gives it, in UTF-16; empty when it
// cannot be had.
WideText ModulePath();

// Units of the folder part, up to and including the last separator.
int FolderUnits(const WideText& path);

// The executable's folder with its trailing separator, then RavlokDat.ini.
WideText SettingsPath(const WideText& modulePath, int folderUnits);

// The path the profile reader is given for the settings path.
WideText ProfilePath(const WideText& settingsPath);

// The name of the folder's lock: from the folder's identity (volume serial
// number and file index), so every path to one folder gives one name; from
// its path upper-cased where the identity cannot be read or is 0. Empty when no name
// can be made.
WideText FolderLockName(const WideText& modulePath, int folderUnits);

// Takes the folder's lock for the rest of the run. False when another Ravlok
// already guards from that folder; true also when the lock cannot be had for
// any other reason, and FolderLockFailure then gives the system's code.
bool TakeFolderLock(const WideText& modulePath, int folderUnits);
DWORD FolderLockFailure();

// Lets the lock go; nothing when it is not held.
void ReleaseFolderLock();
