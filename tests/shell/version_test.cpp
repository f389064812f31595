// The built Ravlok.exe carries its version and no other resource.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const ULONG_PTR kVersionType = 16; // RT_VERSION

std::wstring Program() {
    return ts::BinFolder() + L"Ravlok.exe";
}

class VersionTest : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on data_
    // holding the whole version block.
    void SetUp() override {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(Program().c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version information in " << ts::Narrow(Program());
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(Program().c_str(), 0, size, data_.data()));
    }
    // The result points into data_ and lives only as long as the fixture. The size counts bytes
    // for binary values but characters for strings, so the string test does not compare it with a
    // byte count.
    const void* Value(const std::wstring& path, UINT* size) {
        void* value = nullptr;
        *size = 0;
        if (!VerQueryValueW(data_.data(), path.c_str(), &value, size)) return nullptr;
        return value;
    }
    std::vector<char> data_;
};

TEST_F(VersionTest, TheFixedPartNamesAnApplicationOfVersion1000) {
    UINT size = 0;
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(Value(L"\\", &size));
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The high word is the major and the low word the minor number, so 0x00010000 is 1.0; the LS
    // half adds build 0 and revision 0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    // Only flag bits that the mask declares valid count; none of them may be set.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
}

TEST_F(VersionTest, OneTranslationUsEnglishCodePage1252) {
    UINT size = 0;
    const WORD* translation = static_cast<const WORD*>(Value(L"\\VarFileInfo\\Translation", &size));
    ASSERT_NE(translation, nullptr);
    // One translation is two WORDs, language then code page. A second one would make this 8.
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04E4);
}

TEST_F(VersionTest, TheStringsOfTheTranslation) {
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
    };
    const Case kCases[] = {
        {L"FileVersion", L"1.0.0.0"},
        {L"ProductVersion", L"1.0.0.0"},
        {L"InternalName", L"Ravlok"},
        {L"OriginalFilename", L"Ravlok.exe"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.key));
        UINT size = 0;
        // The folder name in the path is the translation checked above, written as eight hex
        // digits: 0409 and 04E4.
        const wchar_t* value = static_cast<const wchar_t*>(
            Value(std::wstring(L"\\StringFileInfo\\040904E4\\") + c.key, &size));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::wstring(value), c.value);
    }
}

// A numeric type arrives as the pointer's own value, so it is stored as a number and never read as
// a string. Returning TRUE keeps the enumeration going.
BOOL CALLBACK NoteType(HMODULE, LPWSTR type, LONG_PTR types) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(types)->push_back(reinterpret_cast<ULONG_PTR>(type));
    return TRUE;
}

BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

TEST(Resources, TheOnlyResourceIsTheVersion) {
    // Mapped as data, the program's resources can be listed without running any of its code.
    HMODULE image = LoadLibraryExW(Program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    std::vector<ULONG_PTR> types;
    EnumResourceTypesW(image, NoteType, reinterpret_cast<LONG_PTR>(&types));
    // A named type (a string, not a number) would show up as a pointer here.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], kVersionType);
    int versions = 0;
    EnumResourceNamesW(image, reinterpret_cast<LPCWSTR>(kVersionType), CountName,
                       reinterpret_cast<LONG_PTR>(&versions));
    EXPECT_EQ(versions, 1);
    FreeLibrary(image);
}

} // namespace
