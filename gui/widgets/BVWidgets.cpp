#include "gui/widgets/BVWidgets.h"

#include "gui/core/CViewFactory.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"

namespace {

CViewBase* NewText(CViewInst* pInst, const std::string&)
{
    return new CViewText(pInst);
}

CViewBase* NewBttn(CViewInst* pInst, const std::string&)
{
    return new CViewBttn(pInst);
}

}  // namespace

void BVRegisterWidgets()
{
    CViewFactory::Register("viewText", &NewText);
    CViewFactory::Register("viewBttn", &NewBttn);
}
