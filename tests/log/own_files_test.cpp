// The folder of Ravlok's own files on real folders: how a LogFolder value
// becomes a folder, and what is made there and what is left. The whole runs
// of the program, with their reports, are tests/e2e/log_folder_run.sh's.
#include <gtest/gtest.h>

#include <string>

#include "guard/own_files.h"
#include "support/test_support.h"

namespace {

class OwnFiles : public ::testing::Test {
  protected:
    void TearDown() override { ClearOwnFilesFolder(); }

    // Reads the value from a settings file beside a pretended Ravlok.exe in
    // the program folder and readies the folder: the error code.
    DWORD Ready(const std::string& system) {
        ts::WriteBytes(ini_, "[SYSTEM]\r\n" + system);
        ReadOwnFilesFolder(ini_.c_str());
        const WideText module(exe_.c_str(), static_cast<int>(exe_.size()));
        return ReadyOwnFilesFolder(module, static_cast<int>(program_.size()));
    }
    std::wstring Folder() {
        size_t units = 0;
        const wchar_t* folder = OwnFilesFolder(&units);
        return folder ? std::wstring(folder, units) : L"(none)";
    }

    ts::TempFolder root_;
    const std::wstring program_ = root_ / L"program\\";
    const std::wstring exe_ = program_ + L"Ravlok.exe";
    const std::wstring ini_ = program_ + L"RavlokDat.ini";
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(program_.c_str(), nullptr)); }
};

// Each value gives the folder shown, with one separator at its end, made
// there with the folders above it and nothing left in it.
TEST_F(OwnFiles, AValueBecomesOneFullFolderMadeWhenMissing) {
    SetEnvironmentVariableW(L"RAVLOK_OWN_FILES", (root_ / L"from variable").c_str());
    SetEnvironmentVariableW(L"RAVLOK_UNSET_HERE", nullptr);
    struct Case {
        const char* value;
        std::wstring folder;
    };
    const Case kCases[] = {
        {"logs", program_ + L"logs\\"},
        {"logs\\", program_ + L"logs\\"},
        {"a/b\\c", program_ + L"a\\b\\c\\"},
        {".", program_},
        {"..\\beside\\.\\it", root_ / L"beside\\it\\"},
        {"%RAVLOK_OWN_FILES%\\x", root_ / L"from variable\\x\\"},
        // As everywhere in Windows, a variable that is not set stays as written.
        {"%RAVLOK_UNSET_HERE%", program_ + L"%RAVLOK_UNSET_HERE%\\"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Ready(std::string("LogFolder=") + c.value + "\r\n"), 0u);
        EXPECT_EQ(ts::Narrow(Folder()), ts::Narrow(c.folder));
        EXPECT_EQ(GetFileAttributesW(c.folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
                  static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((c.folder + L"RavlokWrite*").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "the try left its file";
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
    // An absolute path stands for itself.
    const std::wstring absolute = root_ / L"absolute\\two";
    EXPECT_EQ(Ready("LogFolder=" + ts::Narrow(absolute) + "\r\n"), 0u);
    EXPECT_EQ(ts::Narrow(Folder()), ts::Narrow(absolute + L"\\"));
}

// Without the key: Ravlok's own folder as it is, nothing made or tried;
// a folder that cannot be made gives its error and no folder.
TEST_F(OwnFiles, WithoutTheKeyRavloksFolderAndAFailureGivesNoFolder) {
    EXPECT_EQ(Ready("Log=1\r\n"), 0u);
    EXPECT_EQ(ts::Narrow(Folder()), ts::Narrow(program_));
    EXPECT_TRUE(OwnFilesFolderSetting().Empty());

    ts::WriteBytes(root_ / L"a file", "x");
    const std::string underAFile = ts::Narrow(root_ / L"a file\\sub");
    EXPECT_EQ(Ready("LogFolder=" + underAFile + "\r\n"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Folder(), L"(none)");
    EXPECT_EQ(ts::S(OwnFilesFolderSetting()), underAFile);
    // A file where the folder itself should be.
    EXPECT_EQ(Ready("LogFolder=" + ts::Narrow(root_ / L"a file") + "\r\n"),
              static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(Folder(), L"(none)");
}

} // namespace
