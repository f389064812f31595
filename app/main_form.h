// The hidden main form: its creation through the toolkit and its window
// procedure, which hands the creation to the guard job.
#pragma once

#include <windows.h>
#include <stdint.h>

// Runs on the form's WM_CREATE with the form's window (by reference) and the
// user value; its non-zero result becomes the WM_CREATE result.
using FormCreationProc = int32_t (*)(HWND* window, int32_t userValue);

// RunWorkPeriod in the program; tests give the form a handler of their own.
extern FormCreationProc FormCreationHandler;

// The user value of the form being created; 0 throughout in this program.
extern int32_t FormUserValue;

// Creation handlers running, the work period among them. Meanwhile the form
// ignores a close request (WM_CLOSE, and so WM_SYSCOMMAND SC_CLOSE, which
// becomes one): the period ends only by its time or with the session.
extern int32_t FormCreationsRunning;

constexpr char kMainFormClassName[] = "FORM_RAVLOK_FORM1_CLASS";
constexpr char kMainFormCaption[] = "Form1";
constexpr int32_t kMainFormX = 0;
constexpr int32_t kMainFormY = 0;
constexpr int32_t kMainFormWidth = 500;
constexpr int32_t kMainFormHeight = 310;
constexpr uint32_t kMainFormStyle = 0x86CF0000;         // popup with caption and frame, hidden
constexpr uint32_t kMainFormExtendedStyle = 0x00010100; // control parent, window edge
constexpr int32_t kNoForm = -1;
constexpr int32_t kFormRan = 0;

LRESULT CALLBACK MainFormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Creates the main form (hidden) and, should a window be left when its
// creation returns, runs it: modally for modal != 0, else shows it. -1 when
// no window was made, 0 otherwise.
int32_t ShowMainForm(HWND parent, int32_t modal, int32_t userValue);
