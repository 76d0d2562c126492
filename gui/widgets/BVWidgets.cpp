#include "gui/widgets/BVWidgets.h"

#include "gui/core/CViewFactory.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewEdit.h"
#include "gui/widgets/input/CViewMenu.h"

namespace {

CViewBase* NewText(CViewInst* pInst, const std::string&)
{
    return new CViewText(pInst);
}

CViewBase* NewBttn(CViewInst* pInst, const std::string&)
{
    return new CViewBttn(pInst);
}

CViewBase* NewEdit(CViewInst* pInst, const std::string&)
{
    return new CViewEdit(pInst);
}

CViewBase* NewCheck(CViewInst* pInst, const std::string&)
{
    return new CViewCheck(pInst);
}

CViewBase* NewMenu(CViewInst* pInst)
{
    return new CViewMenu(pInst);
}

}  // namespace

void BVRegisterWidgets()
{
    CViewFactory::Register("viewText", &NewText);
    CViewFactory::Register("viewBttn", &NewBttn);
    CViewFactory::Register("viewEdit", &NewEdit);
    CViewFactory::Register("viewCheck", &NewCheck);
    CViewMainBase::SetPopupMenuMaker(&NewMenu);
}
