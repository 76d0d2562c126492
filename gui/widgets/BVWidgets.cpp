#include "gui/widgets/BVWidgets.h"

#include "gui/core/CViewFactory.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewEdit.h"
#include "gui/widgets/input/CViewMenu.h"
#include "gui/widgets/input/CViewSlid.h"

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

CViewBase* NewSlid(CViewInst* pInst, const std::string& strName)
{
    if (strName.find("viewSliderPlay") != std::string::npos)
        return new CViewSlidPos(pInst);
    if (strName.find("viewSliderParam") != std::string::npos)
        return new CViewSlidParam(pInst);
    return new CViewSlid(pInst);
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
    CViewFactory::Register("viewSlid", &NewSlid);
    CViewMainBase::SetPopupMenuMaker(&NewMenu);
}
