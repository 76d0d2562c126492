#include "gui/widgets/BVWidgets.h"

#include "gui/core/CViewFactory.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/lists/CViewListFile.h"
#include "gui/widgets/lists/CViewTreePath.h"

namespace {

CViewBase* NewText(CViewInst* pInst, const std::string&)
{
    return new CViewText(pInst);
}

CViewBase* NewBttn(CViewInst* pInst, const std::string&)
{
    return new CViewBttn(pInst);
}

CViewBase* NewListFile(CViewInst* pInst, const std::string&)
{
    return new CViewListFile(pInst);
}

CViewBase* NewList(CViewInst* pInst, const std::string&)
{
    return new CViewList(pInst);
}

CViewBase* NewTreePath(CViewInst* pInst, const std::string&)
{
    return new CViewTreePath(pInst);
}

CViewBase* NewTree(CViewInst* pInst, const std::string&)
{
    return new CViewTree(pInst);
}

}  // namespace

void BVRegisterWidgets()
{
    CViewFactory::Register("viewText", &NewText);
    CViewFactory::Register("viewBttn", &NewBttn);
    CViewFactory::Register("viewListFile", &NewListFile);
    CViewFactory::Register("viewList", &NewList);
    CViewFactory::Register("viewTreePath", &NewTreePath);
    CViewFactory::Register("viewTree", &NewTree);
}
