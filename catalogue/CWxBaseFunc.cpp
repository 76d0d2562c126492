/*
 * Passes no instance to its base and names itself; a derived constructor may rename it.
 */
#include "catalogue/CWxBaseFunc.h"

CWxBaseFunc::CWxBaseFunc()
    : CBaseObject(nullptr)
{
    SetName("CWxBaseFunc");
}

CWxBaseFunc::~CWxBaseFunc() = default;
