#pragma once
// Message maps: each class lists the messages it handles in a static table that chains to its
// base class's table. A table entry holds a thunk that casts the target and calls the member.

#include <windows.h>
#include <shellapi.h>

class CCmdTarget;

using MessageThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;       // may be a registered message's number, kept in a variable, 0 if that failed
    UINT code;          // WM_COMMAND: notification code (menu commands and BN_CLICKED are 0)
    UINT id;            // WM_COMMAND: control or command identifier
    MessageThunk thunk; // nullptr ends a table
};

struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries;
};

// Anything that can receive messages or commands through a message map.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
    // The handler of this message in this object's map or its bases' maps, or nullptr.
    const MessageMapEntry* FindMessageEntry(UINT message, UINT code, UINT id) const;
    // Runs a WM_COMMAND handler of this object's map; false when there is none.
    bool OnCmdMsg(UINT id, UINT code);

protected:
    static const MessageMap* GetThisMessageMap() { return nullptr; }
};

#define DECLARE_MESSAGE_MAP()                        \
protected:                                           \
    static const MessageMap* GetThisMessageMap();    \
                                                     \
public:                                              \
    const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
    const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const MessageMap* theClass::GetThisMessageMap()                                  \
    {                                                                                \
        using ThisClass [[maybe_unused]] = theClass;                                 \
        using ThisBaseClass = baseClass;                                             \
        static const MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                               \
        {0, 0, 0, nullptr}};                                                            \
        static const MessageMap map = {&ThisBaseClass::GetThisMessageMap, entries};      \
        return &map;                                                                    \
    }

#define ON_WM_PAINT()                                                   \
    {WM_PAINT, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnPaint();                    \
         return 0;                                                      \
     }},

#define ON_WM_SYSCOMMAND()                                                          \
    {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnSysCommand(static_cast<UINT>(wParam), lParam);  \
         return 0;                                                                  \
     }},

#define ON_WM_QUERYDRAGICON()                                                   \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(target)->OnQueryDragIcon()); \
     }},

#define ON_WM_DROPFILES()                                                         \
    {WM_DROPFILES, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnDropFiles(reinterpret_cast<HDROP>(wParam)); \
         return 0;                                                                  \
     }},

#define ON_WM_ENDSESSION()                                                          \
    {WM_ENDSESSION, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(target)->OnEndSession(static_cast<BOOL>(wParam));   \
         return 0;                                                                  \
     }},

#define ON_COMMAND(id, memberFn)                                               \
    {WM_COMMAND, 0, static_cast<UINT>(id), [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         (static_cast<ThisClass*>(target)->*(memberFn))();                      \
         return 0;                                                             \
     }},

#define ON_BN_CLICKED(id, memberFn)                                                    \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { \
         (static_cast<ThisClass*>(target)->*(memberFn))();                              \
         return 0;                                                                     \
     }},

#define ON_MESSAGE(message, memberFn)                                                    \
    {static_cast<UINT>(message), 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         return (static_cast<ThisClass*>(target)->*(memberFn))(wParam, lParam);           \
     }},
