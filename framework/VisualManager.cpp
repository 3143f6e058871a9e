/*
 * Owns one visual manager, created through its class record and destroyed on replacement or
 * cleanup.
 */
#include "VisualManager.h"

#include <memory>

namespace {

std::unique_ptr<CObject> g_visualManager;

} // namespace

IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows)

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* managerClass)
{
    // The new object is built before the old one is deleted; null only deletes.
    g_visualManager.reset(managerClass ? managerClass->m_pfnCreateObject() : nullptr);
}

void ControlBarCleanUp()
{
    g_visualManager.reset();
}
