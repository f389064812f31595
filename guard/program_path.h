// How a ProcessPath reads: the command line that starts it, the folder it is
// started in and the program file it runs. The path is ANSI text as the
// settings gave it; the file system is looked at only where the system's own
// reading of a command line depends on which files exist.
#pragma once

#include "platform/text.h"
#include "platform/wide_text.h"

// A path that names a file is quoted, so blanks in it cannot make the system
// run a shorter name first; anything else is a command line as written.
// *namedNoFile, when given, tells a line left as written only because it
// named no file when it was looked at (it may name one later); a line that
// begins with a quote, and the empty path, are never looked at.
Text CommandLineFor(const Text& path, bool* namedNoFile = nullptr);

// The folder in front of the program's last separator: the text in quotes
// for a line that begins with one; the empty text for a path without a
// folder (the new process keeps the guard's).
Text WorkingFolder(const Text& path);

// The program file a ProcessPath starts: the part in quotes, the whole path
// when it names a file, else the first part up to a blank that names one
// (with ".exe" added when it has no extension), as the system takes it.
Text ProgramOf(const Text& path);

// A file named in the settings as the system's full form of its path: a
// relative one is taken from the folder of besidePath (the settings file's,
// the guard's own). None for the empty text and for a path that makes none
// shorter than MAX_PATH.
WideText FullPathBeside(const wchar_t* besidePath, const Text& path);
