// A test that makes form windows: the form's creation goes to the recording
// handler, the heap and the libraries are real unless a test says otherwise,
// and every window and quit message is gone afterwards.
#pragma once

#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "app/app_main.h"
#include "app/main_form.h"
#include "guard/work_period.h"
#include "platform/system.h"
#include "shell/shell_support.h"

class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSystemCalls();
        ClearShellState();
        shell::Handler = {};
        shell::Handler.Result = 1; // keeps the window and FormUserValue
        FormCreationHandler = shell::RecordCreation;
        shell::DrainQueue();
    }

    void TearDown() override {
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
            if (IsWindow(*it)) DestroyWindow(*it);
        }
        FormCreationHandler = RunWorkPeriod;
        ResetSystemCalls();
        ClearShellState();
        shell::DrainQueue();
    }

    HWND Keep(HWND window) {
        if (window) windows_.push_back(window);
        return window;
    }
    // Without a caption by default: Wine waits for a window manager (there is
    // none) whenever a captioned window that was shown goes away.
    HWND Form(int width = 300, int height = 200, DWORD style = WS_POPUP | WS_CLIPCHILDREN) {
        return Keep(shell::MakeForm(width, height, style));
    }
    HWND Child(HWND parent, const char* windowClass, int x, int y, int width, int height,
               DWORD style = 0) {
        HWND child = CreateWindowExA(0, windowClass, "", WS_CHILD | WS_VISIBLE | style, x, y, width,
                                     height, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(child, nullptr) << windowClass;
        return child;
    }

    std::vector<HWND> windows_;
};
