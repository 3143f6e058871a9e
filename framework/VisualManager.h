#pragma once
// Run-time class records, and the visual manager: an object of the class that the application
// names, held until shutdown. It draws nothing.

class CObject {
public:
    virtual ~CObject() = default;
};

struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
};

#define RUNTIME_CLASS(className) (&className::classRecord)

#define DECLARE_DYNCREATE(className) \
public:                              \
    static const CRuntimeClass classRecord;

#define IMPLEMENT_DYNCREATE(className) \
    const CRuntimeClass className::classRecord = {#className, []() -> CObject* { return new className; }};

class CMFCVisualManager : public CObject {
public:
    // Replaces the application's visual manager with a new one of the given class.
    static void SetDefaultManager(const CRuntimeClass* managerClass);
};

class CMFCVisualManagerWindows : public CMFCVisualManager {
    DECLARE_DYNCREATE(CMFCVisualManagerWindows)
};

// Destroys the visual manager at shutdown.
void ControlBarCleanUp();
