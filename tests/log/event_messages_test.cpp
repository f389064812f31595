// RavlokEvents.dll as the Event Viewer reads it: loaded as a data file, each
// ID of the table of kinds formatted with its one insertion string. Its
// message table holds exactly the IDs of the table, each a sentence of its
// own, and the DLL has its version.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "guard/event_kinds.h"
#include "support/test_support.h"

namespace {

constexpr UINT kMessageTableId = 1;
// RT_MESSAGETABLE and RT_VERSION, as the wide calls take them.
const LPCWSTR kMessageTableType = MAKEINTRESOURCEW(11);
const LPCWSTR kVersionType = MAKEINTRESOURCEW(16);

class EventMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExW((ts::BinFolder() + L"RavlokEvents.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }

    // The message of an ID with the string in place of %1; empty when there is none.
    std::wstring Formatted(DWORD id, const std::wstring& string) const {
        wchar_t buffer[1024];
        DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(string.c_str())};
        const DWORD units =
            FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module_, id,
                           0, buffer, 1024, reinterpret_cast<va_list*>(arguments));
        return std::wstring(buffer, units);
    }

    HMODULE module_ = nullptr;
};

TEST_F(EventMessages, EveryKindHasASentenceOfItsOwnEndingWithItsString) {
    // What a line may hold: quotes, escapes, Chinese, and what looks like an
    // insert of a message but is only text.
    const std::wstring string = L"Word x=\"a\\\"b\" <C:\\\x7A0B\x5E8F> %1 %2 %% 100%";
    std::set<std::wstring> sentences;
    for (const EventKind& row : kEventKinds) {
        SCOPED_TRACE(row.word);
        const std::wstring message = Formatted(row.id, string);
        const std::wstring end = L": " + string + L"\r\n";
        ASSERT_GT(message.size(), end.size()) << "no message for ID " << row.id;
        EXPECT_EQ(message.substr(message.size() - end.size()), end) << ts::Narrow(message);
        const std::wstring sentence = message.substr(0, message.size() - end.size());
        EXPECT_TRUE(iswupper(sentence[0])) << ts::Narrow(sentence);
        EXPECT_EQ(sentence.find(L'%'), std::wstring::npos) << ts::Narrow(sentence);
        EXPECT_TRUE(sentences.insert(sentence).second) << "said by another ID too";
    }
}

// A sentence says only what holds for every event of its kind: a copy seen
// to end may have been ended by Ravlok, and an end that failed was asked for
// by one of three rules, which the string names.
TEST_F(EventMessages, ASentenceSaysOnlyWhatHoldsForEveryEventOfItsKind) {
    struct Case {
        Event kind;
        const wchar_t* said;
        const wchar_t* notSaid; // true of only some events of the kind
    };
    const Case kCases[] = {
        {Event::Exited, L"exit code", L"by itself"},
        {Event::EndFailed, L"rule", L"stopped responding"},
    };
    for (const Case& c : kCases) {
        const EventKind& row = kEventKinds[static_cast<size_t>(c.kind)];
        SCOPED_TRACE(row.word);
        const std::wstring message = Formatted(row.id, L"x");
        EXPECT_NE(message.find(c.said), std::wstring::npos) << ts::Narrow(message);
        EXPECT_EQ(message.find(c.notSaid), std::wstring::npos) << ts::Narrow(message);
    }
}

// Read from the message table itself: every block of IDs it holds.
TEST_F(EventMessages, TheTableHoldsTheIdsOfTheKindsAndNoOthers) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(kMessageTableId), kMessageTableType);
    ASSERT_NE(found, nullptr);
    const auto* data =
        static_cast<const MESSAGE_RESOURCE_DATA*>(LockResource(LoadResource(module_, found)));
    ASSERT_NE(data, nullptr);
    std::set<DWORD> held;
    for (DWORD block = 0; block < data->NumberOfBlocks; ++block)
        for (DWORD id = data->Blocks[block].LowId; id <= data->Blocks[block].HighId; ++id)
            held.insert(id);
    std::set<DWORD> kinds;
    for (const EventKind& row : kEventKinds)
        kinds.insert(row.id);
    EXPECT_EQ(held, kinds);
}

TEST_F(EventMessages, TheDllHasItsVersionAndNothingToRun) {
    EXPECT_NE(FindResourceW(module_, MAKEINTRESOURCEW(VS_VERSION_INFO), kVersionType), nullptr);
    const std::string bytes = ts::ReadBytes(ts::BinFolder() + L"RavlokEvents.dll");
    ASSERT_GT(bytes.size(), 0x40u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    EXPECT_EQ(nt->OptionalHeader.SizeOfCode, 0u);
    EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size, 0u);
    EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].Size, 0u);
}

} // namespace
