// View properties and layout: coordinate rules, property reading, the child
// factory's word order, custom children from ancestors, rows, columns,
// neighbours, FindView and DumpTree.
#include "gui/core/CViewFactory.h"
#include "gui/widgets/BVWidgets.h"
#include "tests/gui/ViewTreeKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using guikit::RectText;
using guikit::TreeRoot;

namespace {

struct LayoutCase
{
    const char* szItems;  // items of the child node
    float fScale;
    const char* szRect;   // left,top,right,bottom inside a 400 x 300 page
};

}  // namespace

TEST(ViewLayout, CoordinateRules)
{
    const LayoutCase cases[] = {
        {R"("viewLeft":"0.25","viewWidth":"0.5","viewHeight":"20")", 1, "100,0,300,20"},
        {R"("viewLeft":"50","viewWidth":"1","viewHeight":"1")", 1, "50,0,400,300"},
        {R"("viewLeft":"50","viewWidth":"-10","viewHeight":"10")", 2, "100,0,380,20"},
        {R"("viewLeft":"-1","viewWidth":"10","viewHeight":"10")", 1, "0,0,10,10"},
        {R"("viewLeft":"-1.5","viewWidth":"1","viewHeight":"10")", 1, "398,0,400,10"},
        {R"("viewLeft":"-0.25","viewWidth":"1","viewHeight":"10")", 1, "300,0,400,10"},
        {R"("viewTop":"-0.25","viewHeight":"20","viewWidth":"10")", 1, "0,225,10,245"},
        {R"("viewLeft":"10","viewMoveX":"0.5","viewWidth":"10","viewHeight":"10")", 1, "210,0,220,10"},
        {R"("viewLeft":"10","viewMoveX":"-5","viewWidth":"10","viewHeight":"10")", 2, "10,0,30,20"},
        {R"("viewLeft":"10","viewWidth":"50","viewHeight":"10","addLeft":"3","addBottom":"-2")", 2, "26,0,120,16"},
        {R"("viewRect":"10,20,30,40")", 1, "10,20,40,60"},
        {R"("viewRect":"5,2","viewWidth":"30","viewHeight":"40")", 1, "5,2,35,42"},
        {R"("viewLeft":"1","viewWidth":"10","viewHeight":"10")", 1, "400,0,410,10"},
        {R"("viewWidth":"30","viewHeight":"40","viewRect":"abc")", 1, "0,0,30,40"},
        {R"("viewLeft":"10","viewWidth":"0","viewHeight":"10")", 1, "0,0,0,0"},
        {R"("viewHeight":"1.5","viewWidth":"10")", 1, "0,0,10,1"},
    };
    for (const LayoutCase& c : cases) {
        TreeRoot root(400, 300, c.fScale);
        CViewBase* pPage = root.Page(std::string(R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1",)") +
                                     R"("viewBaseKid":{)" + c.szItems + "}}}");
        ASSERT_EQ(pPage->GetChildCount(), 1) << c.szItems;
        EXPECT_EQ(RectText(pPage->m_rcView), "0,0," + std::to_string(int(400 * 1)) + ",300") << c.szItems;
        EXPECT_EQ(RectText(pPage->GetChild(0)->m_rcView), c.szRect) << c.szItems;
    }
}

TEST(ViewLayout, LeadingFieldsOfFormattedValues)
{
    TreeRoot root;
    CViewBase* p = root.Page(R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1",
        "viewBaseA":{"viewRect":"1,2"},
        "viewBaseB":{"viewRect":"abc","colorText":"0.1,0.2","fillRect":"5,6"}}})");
    CViewBase* a = p->FindView("viewBaseA");
    CViewBase* b = p->FindView("viewBaseB");
    EXPECT_FLOAT_EQ(a->m_fLeft, 1.0f);
    EXPECT_FLOAT_EQ(a->m_fTop, 2.0f);
    EXPECT_FLOAT_EQ(a->m_fWidth, -1.0f);
    EXPECT_FLOAT_EQ(b->m_fLeft, -1.0f);
    EXPECT_FLOAT_EQ(b->m_clrText.r, 0.1f);
    EXPECT_FLOAT_EQ(b->m_clrText.g, 0.2f);
    EXPECT_FLOAT_EQ(b->m_clrText.b, 0.9f);  // kept
    EXPECT_EQ(b->m_rcFill.left, 5);
    EXPECT_EQ(b->m_rcFill.top, 6);
    EXPECT_EQ(b->m_rcFill.right, 0);
}

TEST(ViewLayout, PropertiesAndInheritance)
{
    TreeRoot root;
    CViewBase* p = root.Page(R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1","colorFill":"0.2,0.3,0.4,1",
        "textHeight":"22","colorLine":"0.5,0.5,0.5,1",
        "viewBaseA":{"textAlign":"RightBottom","boardRect":"top,bottom","iconColor":"1,0,0,1","textRect":"-5,-6,10,12",
                     "viewShow":"0","viewClick":"2","sendCmd":"1","viewSpace":"7.9","arcRadius":"3"},
        "viewBaseB":{"viewID":"BVID_BTN_OK","textAlign":"Middle","ViewShow":"0"}}})");
    CViewBase* a = p->FindView("viewBaseA");
    CViewBase* b = p->FindView("viewBaseB");
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->m_nTextAlign, 0x44u);
    EXPECT_EQ(b->m_nTextAlign, 0x21u);  // "Middle" keeps the horizontal nibble
    EXPECT_EQ(a->m_nTopLine, 1);
    EXPECT_EQ(a->m_nBottomLine, 1);
    EXPECT_EQ(a->m_pIconColor, &a->m_clrIcon);
    EXPECT_EQ(b->m_pIconColor, nullptr);
    // Read before the first layout: the size is 0, the negative offsets stay.
    EXPECT_EQ(RectText(a->m_rcText), "-5,-6,5,6");
    EXPECT_EQ(a->m_bVisible, 0);
    EXPECT_EQ(a->m_bClickable, 1);
    EXPECT_EQ(a->m_bSendCmd, 1);
    EXPECT_EQ(a->m_nViewSpace, 7);
    EXPECT_EQ(a->m_nArcRadius, 3);
    EXPECT_EQ(a->m_strViewId, "viewBaseA");  // no "viewID": the node name
    EXPECT_EQ(b->m_strViewId, "BVID_BTN_OK");
    EXPECT_EQ(b->m_bVisible, 1);             // names match exactly, case included
    // Inherited before the own keys; the icon colour is not inherited.
    EXPECT_FLOAT_EQ(b->m_clrFill.g, 0.3f);
    EXPECT_EQ(b->m_nTextHeight, 22);
    EXPECT_FLOAT_EQ(b->m_clrLine.r, 0.5f);
    EXPECT_EQ(p->m_nArcRadius, root.inst->m_pStyle->m_nArcRadius);  // palette preset
}

namespace {

// A class of a factory word whose widget does not exist here.
template <int N>
class WordView : public CViewBase
{
public:
    using CViewBase::CViewBase;
};

template <int N>
CViewBase* NewWord(CViewInst* pInst, const std::string&)
{
    return new WordView<N>(pInst);
}

// The slider word picks its class by the name, as the slider family does.
CViewBase* NewSlid(CViewInst* pInst, const std::string& strName)
{
    if (strName.find("viewSliderPlay") != std::string::npos)
        return new WordView<71>(pInst);
    if (strName.find("viewSliderParam") != std::string::npos)
        return new WordView<72>(pInst);
    return new WordView<70>(pInst);
}

// A page that makes its own class for "myItem" nodes, anywhere below it.
class ItemPage : public CViewBase
{
public:
    using CViewBase::CViewBase;
    CViewBase* CreateCustomChild(CJsonNode* pNode) override
    {
        ++m_nAsked;
        if (pNode->GetName().find("myItem") == 0)
            return new WordView<99>(m_pInst);
        return CViewBase::CreateCustomChild(pNode);
    }
    int m_nAsked = 0;
};

// Only the test's own words have creators while it runs; every word gets back
// what it had, so the widgets other tests of this process registered stay.
struct FactoryWords
{
    FactoryWords()
    {
        for (const std::string& w : CViewFactory::Words()) {
            saved.emplace_back(w, CViewFactory::CreatorOf(w.c_str()));
            CViewFactory::Unregister(w.c_str());
        }
        CViewFactory::Register("viewText", &NewWord<3>);
        CViewFactory::Register("viewListFile", &NewWord<11>);
        CViewFactory::Register("viewList", &NewWord<12>);
        CViewFactory::Register("viewSlid", &NewSlid);
    }
    ~FactoryWords()
    {
        for (const auto& s : saved) {
            if (s.second != nullptr)
                CViewFactory::Register(s.first.c_str(), s.second);
            else
                CViewFactory::Unregister(s.first.c_str());
        }
    }
    std::vector<std::pair<std::string, BVViewCreator>> saved;
};

}  // namespace

TEST(ViewFactory, WordOrderDecidesTheClass)
{
    // As when other tests of the process ran first: the widgets have their words.
    BVRegisterWidgets();
    const BVViewCreator fnEdit = CViewFactory::CreatorOf("viewEdit");
    ASSERT_NE(fnEdit, nullptr);
    auto words = std::make_unique<FactoryWords>();
    EXPECT_FALSE(CViewFactory::Register("viewNothing", &NewWord<1>));
    TreeRoot root;
    ItemPage* pPage = new ItemPage(root.inst);
    root.Build(pPage, R"({"pageItems":{"viewWidth":"1","viewHeight":"1",
        "viewBaseText":{}, "aviewTextb":{}, "viewListFileX":{}, "viewListY":{}, "viewSliderPlay":{},
        "viewSliderParamZ":{}, "viewSlidOther":{}, "viewEditNotYet":{}, "unknownNode":{},
        "viewBaseBox":{"myItemDeep":{}}, "myItemTop":{}}})");
    const struct
    {
        const char* szName;
        const std::type_info& type;
    } expect[] = {
        {"viewBaseText", typeid(CViewBase)},       {"aviewTextb", typeid(WordView<3>)},
        {"viewListFileX", typeid(WordView<11>)},   {"viewListY", typeid(WordView<12>)},
        {"viewSliderPlay", typeid(WordView<71>)},  {"viewSliderParamZ", typeid(WordView<72>)},
        {"viewSlidOther", typeid(WordView<70>)},   {"viewBaseBox", typeid(CViewBase)},
        {"myItemTop", typeid(WordView<99>)},
    };
    ASSERT_EQ(pPage->GetChildCount(), (int)(sizeof(expect) / sizeof(expect[0])));
    for (size_t i = 0; i < sizeof(expect) / sizeof(expect[0]); ++i) {
        CViewBase* v = pPage->GetChild((int)i);
        EXPECT_EQ(v->m_strName, expect[i].szName);
        EXPECT_TRUE(typeid(*v) == expect[i].type) << expect[i].szName;
    }
    // A node two levels down is made by the page, asked through the ancestors.
    CViewBase* pDeep = pPage->FindView("myItemDeep");
    ASSERT_NE(pDeep, nullptr);
    EXPECT_TRUE(typeid(*pDeep) == typeid(WordView<99>));
    EXPECT_EQ(pDeep->GetParent(), pPage->FindView("viewBaseBox"));
    // Asked once per unmatched node: "viewEditNotYet", "unknownNode", "myItemDeep", "myItemTop".
    EXPECT_EQ(pPage->m_nAsked, 4);
    words.reset();
    EXPECT_EQ(CViewFactory::CreatorOf("viewEdit"), fnEdit) << "the widgets' words come back";
}

TEST(ViewLayout, RowsColumnsAndNeighbours)
{
    TreeRoot root(400, 300, 2.0f);
    CViewBase* p = root.Page(R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1",
        "viewBaseCol":{"viewLayout":"2","viewStepY":"10","viewSpace":"0","viewWidth":"100","viewHeight":"100",
            "viewBaseC1":{"viewTop":"5","viewLeft":"3","viewWidth":"20","viewHeight":"10","viewSpace":"0"},
            "viewBaseC2":{"viewSpace":"0"}},
        "viewBaseRow":{"viewLayout":"1","viewStepX":"4","viewSpace":"1","viewTop":"100","viewWidth":"150","viewHeight":"50",
            "viewBaseR1":{"viewWidth":"10","viewHeight":"10","viewSpace":"1"},
            "viewBaseR2":{"viewTop":"1.3","viewWidth":"10","viewHeight":"4","viewSpace":"1"}},
        "viewBaseN1":{"viewLeft":"10","viewTop":"120","viewWidth":"20","viewHeight":"20"},
        "viewBaseN2":{"viewAtLeft":"viewBaseN1","viewTop":"1.3","viewWidth":"10","viewHeight":"10","viewSpace":"3"},
        "viewBaseN3":{"viewAtTop":"viewBaseN1","viewLeft":"1.2","viewWidth":"6","viewHeight":"6"},
        "viewBaseN4":{"viewAtLeft":"viewBaseMissing","viewLeft":"7","viewWidth":"6","viewHeight":"6"}}})");
    CViewBase* c2 = p->FindView("viewBaseC2");
    // Column: the unset top is step y + the previous bottom / scale, the size copied.
    EXPECT_FLOAT_EQ(c2->m_fTop, 10 + 30 / 2.0f);
    EXPECT_FLOAT_EQ(c2->m_fLeft, 3.0f);
    EXPECT_FLOAT_EQ(c2->m_fHeight, 10.0f);
    // The column placement then puts it right under the previous sibling (no spaces here).
    EXPECT_EQ(RectText(c2->m_rcView), "6,30,46,50");
    // Row: placed after the previous visible sibling with both spaces; 1.3 centres.
    CViewBase* r2 = p->FindView("viewBaseR2");
    EXPECT_EQ(RectText(p->FindView("viewBaseR1")->m_rcView), "0,0,20,20");
    EXPECT_EQ(RectText(r2->m_rcView), "24,6,44,14");
    // Neighbours: left of N2 is N1 (and N1's right neighbour N2).
    CViewBase* n1 = p->FindView("viewBaseN1");
    CViewBase* n2 = p->FindView("viewBaseN2");
    CViewBase* n3 = p->FindView("viewBaseN3");
    EXPECT_EQ(n2->m_pAtLeft, n1);
    EXPECT_EQ(n1->m_pAtRight, n2);
    EXPECT_EQ(n1->m_pAtBottom, n3);
    EXPECT_EQ(RectText(n1->m_rcView), "20,240,60,280");
    EXPECT_EQ(RectText(n2->m_rcView), "66,250,86,270");
    EXPECT_EQ(RectText(n3->m_rcView), "48,288,60,300");  // right edges aligned, below with the space
    EXPECT_EQ(p->FindView("viewBaseN4")->m_pAtLeft, nullptr);
    EXPECT_EQ(p->FindView("viewBaseN4")->m_rcView.left, 14);
}

TEST(ViewTree, FindViewOrderAndDumpTree)
{
    TreeRoot root;
    CViewBase* p = root.Page(R"({"viewBasePage":{"viewWidth":"1","viewHeight":"1",
        "viewBaseA":{"viewWidth":"10","viewHeight":"10","viewBaseX":{"viewWidth":"1","viewHeight":"1"}},
        "viewBaseX":{"viewLeft":"20","viewWidth":"10","viewHeight":"10"},
        "viewBaseB":{"viewShow":"0","viewWidth":"10","viewHeight":"10"},
        "viewBaseX":{"viewLeft":"40","viewWidth":"10","viewHeight":"10"}}})");
    ASSERT_EQ(p->GetChildCount(), 4);
    // A direct child before a deeper match; the last of equal direct children.
    EXPECT_EQ(p->FindView("viewBaseX"), p->GetChild(3));
    EXPECT_EQ(p->FindView("viewBasePage"), p);
    EXPECT_EQ(p->FindView("none"), nullptr);
    EXPECT_EQ(p->GetChild(4), nullptr);
    EXPECT_EQ(p->GetChild(-1), nullptr);

    CDornJson doc;
    CJsonNode* pOut = doc.AddNode(nullptr, "dump", BV_JSON_OBJECT);
    ASSERT_NE(pOut, nullptr);
    p->DumpTree(p, pOut);
    int nLen = 0;
    std::string strText = doc.Serialize(pOut, &nLen, false);
    EXPECT_NE(strText.find(R"("viewBasePage":{"viewRect":"0, 0, 400, 300  -   400 x 300")"), std::string::npos) << strText;
    EXPECT_NE(strText.find(R"("viewRect":"40, 0, 50, 10  -   10 x 10")"), std::string::npos) << strText;
    EXPECT_EQ(strText.find("viewBaseB"), std::string::npos);  // hidden views are left out
}
