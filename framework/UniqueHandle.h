#pragma once
// Owned resources. UniqueResource holds one value and releases it with its close function when
// it goes or is replaced; the kernel handle types below are made from it.

#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <utility>

// EmptyValue is the value that holds nothing, for a pointer or handle type the address it stands
// for; it is never closed. An owner cannot be copied, only moved.
template <class Resource, auto Close, intptr_t EmptyValue = 0>
class UniqueResource {
public:
    static Resource Empty() noexcept
    {
        if constexpr (std::is_pointer_v<Resource>)
            return reinterpret_cast<Resource>(EmptyValue);
        else
            return static_cast<Resource>(EmptyValue);
    }

    UniqueResource() noexcept = default;
    explicit UniqueResource(Resource resource) noexcept : m_resource(resource) {}
    UniqueResource(UniqueResource&& other) noexcept : m_resource(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { Reset(); }

    Resource Get() const noexcept { return m_resource; }
    explicit operator bool() const noexcept { return m_resource != Empty(); }

    // Closes what is held and returns the slot for a call that writes a new value into it.
    Resource* Put() noexcept
    {
        Reset();
        return &m_resource;
    }
    Resource Release() noexcept { return std::exchange(m_resource, Empty()); }
    void Reset(Resource resource = Empty()) noexcept
    {
        const Resource old = std::exchange(m_resource, resource);
        if (old != Empty())
            Close(old);
    }

private:
    Resource m_resource = Empty();
};

// Which value means "no handle" depends on the call that made it: most return null, CreateFileW
// and CreateToolhelp32Snapshot return INVALID_HANDLE_VALUE. The two are separate types so that
// one cannot be mistaken for the other.
using UniqueHandle = UniqueResource<HANDLE, &CloseHandle>;
using UniqueFileHandle = UniqueResource<HANDLE, &CloseHandle, -1>;
// FindFirstFileExW's search, closed with FindClose.
using UniqueFindHandle = UniqueResource<HANDLE, &FindClose, -1>;
