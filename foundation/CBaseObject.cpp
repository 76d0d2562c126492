/*
 * Gives each engine object a short name for its log lines and keeps it listed in its instance,
 * from the base constructor until the base destructor.
 */
#include "foundation/CBaseObject.h"

#include "foundation/CBaseInst.h"

#include <cstring>

CBaseObject::CBaseObject(CBaseInst* pInst)
    : m_pBaseInst(pInst)
{
    std::memset(m_szObjName, 0, sizeof(m_szObjName));
    SetName("CBaseObject");
    // The object is listed before its derived constructor runs, so users of the list must expect
    // one not fully built.
    if (m_pBaseInst != nullptr)
        m_pBaseInst->AddObject(this);
}

CBaseObject::~CBaseObject()
{
    if (m_pBaseInst != nullptr)
        m_pBaseInst->RemoveObject(this);
}

void CBaseObject::SetName(const char* szName)
{
    if (szName == nullptr)
        szName = "";
    const char* pPart = std::strrchr(szName, '\\');
    if (pPart == nullptr)
        pPart = std::strrchr(szName, '/');
    pPart = pPart != nullptr ? pPart + 1 : szName;

    size_t nLen = std::strlen(pPart);
    // Names of 64 characters or more keep 62, as the log tags always have.
    if (nLen >= size_t(kNameSize))
        nLen = kNameSize - 2;
    std::memset(m_szObjName, 0, sizeof(m_szObjName));
    std::memcpy(m_szObjName, pPart, nLen);
}
