// Move-only owner of a kernel handle; NULL and INVALID_HANDLE_VALUE both mean
// "none", so a failed snapshot needs no special case.
#pragma once

#include "platform/system.h"

class UniqueHandle {
  public:
    constexpr explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    bool Valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    // Closes the handle held, if any, and holds the one given.
    void Reset(HANDLE handle = nullptr) {
        if (Valid()) Sys.CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_;
};
