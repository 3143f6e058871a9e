#pragma once
// Run-time class records, and the visual manager that decides how the framework's own
// controls draw. The tool's dialogs hold only native controls, which the Windows look leaves
// to the system.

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

// Releases the framework's control-bar and visual-manager resources at shutdown.
void ControlBarCleanUp();
