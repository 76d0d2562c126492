/*
 * Fills the view factory with one maker function for each node word and gives the main view its
 * popup menu maker. Each maker allocates a view for the given instance and hands the raw pointer
 * to its caller. Most ignore the node's name; the slider maker reads it to choose a class.
 * Registration has to run before a tree that uses these words is built.
 */
#include "gui/widgets/BVWidgets.h"

#include "gui/core/CViewFactory.h"
#include "gui/core/CViewMainBase.h"
#include "gui/widgets/CViewBttn.h"
#include "gui/widgets/CViewText.h"
#include "gui/widgets/content/CViewCnnt.h"
#include "gui/widgets/content/CViewImage.h"
#include "gui/widgets/content/CViewLine.h"
#include "gui/widgets/content/CViewPoint.h"
#include "gui/widgets/input/CViewCheck.h"
#include "gui/widgets/input/CViewEdit.h"
#include "gui/widgets/input/CViewMenu.h"
#include "gui/widgets/input/CViewSlid.h"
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

template <class T>
CViewBase* NewView(CViewInst* pInst, const std::string&)
{
    return new T(pInst);
}

// The name picks the slider class by substring, so prefixes and suffixes do not matter:
// "viewSliderPlay2" gives CViewSlidPos. The play test comes first and wins for a name that holds
// both words; a name with neither gets the plain CViewSlid.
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
    CViewFactory::Register("viewLine", &NewView<CViewLine>);
    CViewFactory::Register("viewPoint", &NewView<CViewPoint>);
    CViewFactory::Register("viewCnnt", &NewView<CViewCnnt>);
    CViewFactory::Register("viewListFile", &NewView<CViewListFile>);
    CViewFactory::Register("viewList", &NewView<CViewList>);
    CViewFactory::Register("viewTreePath", &NewView<CViewTreePath>);
    CViewFactory::Register("viewTree", &NewView<CViewTree>);
    CViewFactory::Register("viewImage", &NewView<CViewImage>);
    CViewFactory::Register("viewEdit", &NewView<CViewEdit>);
    CViewFactory::Register("viewCheck", &NewView<CViewCheck>);
    CViewFactory::Register("viewSlid", &NewSlid);
    CViewMainBase::SetPopupMenuMaker(&NewMenu);
}
