// Base of the messaging-platform clients: a named object with no engine instance.
#pragma once

#include "foundation/CBaseObject.h"

class CWxBaseFunc : public CBaseObject
{
public:
    CWxBaseFunc();
    ~CWxBaseFunc() override;
};
