#pragma once
// Owned kernel handles. Which value means "no handle" depends on the API that made it:
// most return null, CreateFileW returns INVALID_HANDLE_VALUE. The two are separate types
// so one cannot be mistaken for the other; neither can be copied.

#include <windows.h>

#include <utility>

struct NullHandleTraits {
    static HANDLE Empty() noexcept { return nullptr; }
};

struct InvalidHandleTraits {
    static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
};

template <class Traits>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() noexcept = default;
    explicit BasicUniqueHandle(HANDLE handle) noexcept : m_handle(handle) {}
    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
    ~BasicUniqueHandle() { Reset(); }

    HANDLE Get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != Traits::Empty(); }

    // Closes what is held and returns the slot for an API that writes a new handle into it.
    HANDLE* Put() noexcept
    {
        Reset();
        return &m_handle;
    }
    HANDLE Release() noexcept { return std::exchange(m_handle, Traits::Empty()); }
    void Reset(HANDLE handle = Traits::Empty()) noexcept
    {
        const HANDLE old = std::exchange(m_handle, handle);
        if (old != Traits::Empty())
            CloseHandle(old);
    }

private:
    HANDLE m_handle = Traits::Empty();
};

using UniqueHandle = BasicUniqueHandle<NullHandleTraits>;
using UniqueFileHandle = BasicUniqueHandle<InvalidHandleTraits>;
