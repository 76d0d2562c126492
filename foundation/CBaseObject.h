// Base of every engine object: the owning instance context and the short
// object name that its log lines carry.
#pragma once

class CBaseInst;

class CBaseObject
{
public:
    // Registers with pInst when it is not null; objects made outside a player pass null.
    explicit CBaseObject(CBaseInst* pInst = nullptr);
    virtual ~CBaseObject();

    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Keeps the part after the last '\' (else the last '/'), at most 62 characters.
    virtual void SetName(const char* szName);
    const char* GetName() const { return m_szObjName; }
    CBaseInst* GetBaseInst() const { return m_pBaseInst; }

    static constexpr int kNameSize = 64;

    CBaseInst* m_pBaseInst;
    char m_szObjName[kNameSize];
};
