/*
 * Implements a string class over one std::wstring, m_text, with lengths and positions as int.
 * Editing methods change m_text in place, while Left, Right and the operators build new strings,
 * the first two through Mid. Null text counts as empty when constructing, assigning, appending or
 * replacing. GetBuffer lends out the storage for direct writing, and ReleaseBuffer must follow to
 * set the real length.
 */
#include "CString.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>

bool IsTrimSpace(wchar_t ch)
{
    if (ch < 0x100)
        return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0x85 || ch == 0xA0;
    // Beyond Latin-1 the system's character table decides, so the ideographic space U+3000 is
    // trimmed too.
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE1, &ch, 1, &type) && (type & C1_SPACE);
}

CString::CString(const wchar_t* text) : m_text(text ? text : L"") {}

CString::CString(const wchar_t* text, int length)
{
    if (text && length > 0)
        m_text.assign(text, static_cast<size_t>(length));
}

CString::CString(wchar_t ch, int repeat)
{
    if (repeat > 0)
        m_text.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(const wchar_t* text)
{
    m_text = text ? text : L"";
    return *this;
}

CString& CString::operator+=(const CString& text)
{
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(const wchar_t* text)
{
    if (text)
        m_text += text;
    return *this;
}

CString& CString::operator+=(wchar_t ch)
{
    m_text += ch;
    return *this;
}

void CString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it gets a copy and args stays fresh for the writing
    // pass.
    va_list measure;
    va_copy(measure, args);
    const int length = _vscwprintf(format, measure);
    va_end(measure);
    if (length <= 0) {
        m_text.clear();
    } else {
        // Written to a separate buffer because an argument may point into this string's own text.
        // The extra character holds the terminator: "%d" with 42 measures 2, gets 3 and is cut
        // back to 2.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        _vsnwprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
        m_text.swap(text);
    }
    va_end(args);
}

CString& CString::Trim()
{
    return TrimRight().TrimLeft();
}

CString& CString::TrimLeft()
{
    const auto first = std::find_if_not(m_text.begin(), m_text.end(), IsTrimSpace);
    m_text.erase(m_text.begin(), first);
    return *this;
}

CString& CString::TrimRight()
{
    const auto last = std::find_if_not(m_text.rbegin(), m_text.rend(), IsTrimSpace);
    // base() is the position just after the last kept character: for "ab" and two spaces it is 2,
    // so 2 to 4 is erased. Text that is all space is erased whole.
    m_text.erase(last.base(), m_text.end());
    return *this;
}

int CString::Find(wchar_t ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    const size_t at = m_text.find(ch, static_cast<size_t>(start));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const wchar_t* text, int start) const
{
    // Unlike the search for a character, start may equal the length here; only an empty text is
    // found there.
    if (!text || start < 0 || start > GetLength())
        return -1;
    const size_t at = m_text.find(text, static_cast<size_t>(start));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const
{
    first = std::clamp(first, 0, GetLength());
    // Limiting count to what remains keeps the copy inside the text: Mid(3, 10) of "abcde" takes 2
    // characters.
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_text.data() + first, count);
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText)
{
    const std::wstring from = oldText ? oldText : L"";
    const std::wstring to = newText ? newText : L"";
    // An empty search text would match at the same place forever.
    if (from.empty())
        return 0;
    int count = 0;
    std::wstring result;
    size_t done = 0;
    // The search goes on in the old text behind each match, so inserted text is never searched:
    // replacing "aa" by "b" in "aaa" gives "ba" and returns 1.
    for (size_t at = m_text.find(from); at != std::wstring::npos; at = m_text.find(from, done)) {
        result.append(m_text, done, at - done).append(to);
        done = at + from.size();
        ++count;
    }
    if (count > 0) {
        result.append(m_text, done, std::wstring::npos);
        m_text.swap(result);
    }
    return count;
}

int CString::Replace(wchar_t oldCh, wchar_t newCh)
{
    int count = 0;
    for (wchar_t& ch : m_text) {
        if (ch == oldCh) {
            ch = newCh;
            ++count;
        }
    }
    return count;
}

bool CString::LoadString(unsigned id)
{
    const wchar_t* resource = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself. That text need
    // not end in a null, so the returned length bounds the copy.
    const int length = ::LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&resource), 0);
    if (length <= 0 || !resource)
        return false;
    m_text.assign(resource, static_cast<size_t>(length));
    return true;
}

wchar_t* CString::GetBuffer(int minLength)
{
    // Only ever grows the text; the pointer holds until the string is next resized or reassigned.
    if (minLength > GetLength())
        m_text.resize(static_cast<size_t>(minLength));
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength)
{
    // A negative length means up to the first null: after GetBuffer(260) and a write of "abc", the
    // text is cut to 3. A length beyond the current one never extends it.
    if (newLength < 0)
        newLength = static_cast<int>(wcsnlen(m_text.c_str(), m_text.size()));
    m_text.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}

CString operator+(const CString& a, const CString& b)
{
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, const wchar_t* b)
{
    CString result(a);
    result += b;
    return result;
}

CString operator+(const wchar_t* a, const CString& b)
{
    // A null left side becomes an empty string here, leaving just the right side.
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, wchar_t b)
{
    CString result(a);
    result += b;
    return result;
}

CString operator+(wchar_t a, const CString& b)
{
    CString result(a);
    result += b;
    return result;
}
