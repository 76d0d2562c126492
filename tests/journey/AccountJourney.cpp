// Journey 5: the account page: the info box, feedback to the team chat, the sales report,
// the cache box, the common questions and the policy, logout and a second login (with the
// terms and policy texts of the login page).
#include "tests/journey/JourneyKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using journey::Snapshot;

constexpr const char* kUser = "oDemoUnion0001";

// Shows the box through its button, checks what a person reads in it, closes it again.
struct Box
{
    const char* szButton;
    const char* szBox;
    const char* szClose;
    std::vector<std::string> lstTexts;  // drawn inside the box
};

std::string Joined(const std::vector<std::string>& lst)
{
    std::string out;
    for (const std::string& s : lst)
        out += s + "\n";
    return out;
}

}  // namespace

TEST(Journey, AccountBoxesFeedbackSalesCacheAndLoginAgain)
{
    journey::Journey j("account");
    ASSERT_TRUE(j.Ok()) << j.Error();
    // The demo user resells one score book: the report then has a line and figures.
    ASSERT_TRUE(j.Site().Db().Exec(std::string("UPDATE user SET userType='sale' WHERE user='") + kUser + "'"));
    ASSERT_TRUE(j.Site().Db().Exec(
        std::string("INSERT INTO user_order (user, name, bookName, saleComp, saleRate, saleShare, wxPay, status, refund, "
                    "dateUpdate) VALUES ('oBuyer', 'J-1001', 'dava_songs', '") +
        kUser + "', '100', '20', '50.00', 'ok', 0, '2026-05-02 10:00:00')"));
    ASSERT_TRUE(j.Site().Db().Exec(std::string("INSERT INTO sale_pay (user, money, dateUpdate) VALUES ('") + kUser +
                                   "', '4.00', '2026-05-20 08:00:00')"));
    ASSERT_TRUE(j.Start()) << j.Log();
    ASSERT_TRUE(j.Login()) << j.Log();
    ASSERT_TRUE(j.Click("viewBttnMine"));
    ASSERT_TRUE(j.WaitView("viewBttnLogout"));
    j.Shot("account");
    EXPECT_EQ(Joined(j.Look().RawKeys()), "");

    // The info box: captions from the table with the id, the name and the registration date.
    ASSERT_TRUE(j.Click("viewBttnMyAcount"));
    Snapshot s;
    const std::regex reDate("\\d{4}-\\d{2}-\\d{2}");
    EXPECT_TRUE(j.WaitFor(
        [&](const Snapshot& snap) {
            const journey::View* pUser = snap.Find("viewTextUser");
            const journey::View* pReg = snap.Find("viewTextRegTime");
            return pUser != nullptr && pReg != nullptr && pUser->strShown == std::string("用户：    ") + kUser &&
                   std::regex_search(pReg->strShown, reDate) && pReg->strShown.rfind("注册时间：", 0) == 0;
        },
        20000, &s))
        << s.TextOf("viewBaseMyAcount");
    j.Shot("account-info");
    EXPECT_EQ(Joined(s.RawKeys()), "");
    if (const journey::View* pNick = s.Find("viewTextNickNameL")) {
        EXPECT_EQ(pNick->strShown, "昵称：    Demo user");
    }
    // A box leaves the logout button free.
    ASSERT_NE(s.Find("viewBaseMyAcount"), nullptr);
    ASSERT_NE(s.Find("viewBttnLogout"), nullptr);
    EXPECT_FALSE(s.Find("viewBaseMyAcount")->rc.Overlaps(s.Find("viewBttnLogout")->rc));
    ASSERT_TRUE(j.Click("viewBttnMyAcountClose"));
    ASSERT_TRUE(j.WaitGone("viewBaseMyAcount"));

    // Feedback: typed, sent, it reaches the site's team chat and its table.
    ASSERT_TRUE(j.Click("viewBttnFeedBack"));
    ASSERT_TRUE(j.WaitView("viewEditQuestion")) << "the feedback box shows";
    ASSERT_TRUE(j.Click("viewEditQuestion"));
    const std::string strQuestion = "Where is the metronome?";
    ASSERT_TRUE(j.Type(strQuestion));
    EXPECT_TRUE(j.WaitFor([&](const Snapshot& snap) { return snap.Drew(strQuestion); }, 20000, &s))
        << s.TextOf("viewOverFeedback");
    j.Shot("feedback-typed");
    ASSERT_TRUE(j.Click("viewBttnSend"));
    auto chatHas = [&] {
        for (const std::string& m : j.Site().Bot().Messages())
            if (m.find(strQuestion) != std::string::npos && m.find("Demo user") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(testkit::WaitFor(chatHas, 20000)) << "the team chat got the question";
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            for (const auto& e : j.Site().Journal())
                if (e.query.find("user_feedback") != std::string::npos || e.body.find("user_feedback") != std::string::npos)
                    if (e.body.find("metronome") != std::string::npos || e.query.find("metronome") != std::string::npos)
                        return true;
            return false;
        },
        20000))
        << "the feedback record was stored";
    // The sent question shows at the top of the list.
    EXPECT_TRUE(j.WaitFor([&](const Snapshot& snap) { return snap.Drew(strQuestion); }, 20000));
    j.Shot("feedback-sent");
    EXPECT_EQ(Joined(j.Look().RawKeys()), "");
    ASSERT_TRUE(j.Click("viewBttnCancel"));
    ASSERT_TRUE(j.WaitGone("viewEditQuestion"));

    // The sales report of a reseller: the order line and the three sums in cents.
    ASSERT_TRUE(j.Click("viewBttnSaleComp"));
    EXPECT_TRUE(j.WaitFor(
        [&](const Snapshot& snap) {
            const journey::View* pTotal = snap.Find("viewTextSaleTotal");
            const journey::View* pOpen = snap.Find("viewTextSaleMoney");
            return pTotal != nullptr && pOpen != nullptr && pTotal->strShown == "总收入（分）：  1000" &&
                   pOpen->strShown == "待支付（分）：  600" && snap.Find("viewTextSalePayed") != nullptr &&
                   snap.Find("viewTextSalePayed")->strShown == "已支付（分）：  400  -   2026-05-20" &&
                   snap.TextOf("viewTextDetailList").find("J-1001|dava_songs|50|10|0.2|2026-05-02") != std::string::npos;
        },
        20000, &s))
        << s.TextOf("viewOverSaleComp");
    j.Shot("sales-report");
    EXPECT_EQ(Joined(s.RawKeys()), "");
    ASSERT_TRUE(j.Click("viewBttnCancel"));
    ASSERT_TRUE(j.WaitGone("viewTextSaleTotal"));

    // The cache box: a title, two labelled figures; Confirm empties the cache.
    const std::string strCached = j.AppFolder() + "down/journey-cached.bin";
    std::filesystem::create_directories(j.AppFolder() + "down");
    testkit::WriteFile(strCached, std::string(3 * 1048576 + 10, 'x'));
    ASSERT_TRUE(j.Click("viewBttnCleanCache"));
    EXPECT_TRUE(j.WaitFor(
        [&](const Snapshot& snap) {
            const journey::View* pTitle = snap.Find("viewTextTitle");
            const journey::View* pSize = snap.Find("viewTextInfo1");
            const journey::View* pFree = snap.Find("viewTextInfo2");
            return snap.Find("viewBttnConfirm") != nullptr && pTitle != nullptr && pTitle->strShown == "清除缓存" &&
                   pSize != nullptr && pSize->strShown == "缓存大小：    3 MB" && pFree != nullptr &&
                   std::regex_match(pFree->strShown, std::regex("可用空间：    \\d+ MB"));
        },
        20000, &s))
        << s.TextOf("viewOverMessage");
    j.Shot("cache");
    EXPECT_EQ(Joined(s.RawKeys()), "");
    ASSERT_TRUE(j.Click("viewBttnConfirm"));
    EXPECT_TRUE(testkit::WaitFor([&] { return !std::filesystem::exists(strCached); }, 20000));
    ASSERT_TRUE(j.WaitGone("viewBttnConfirm"));

    // The text boxes: each shows its title and its text, and leaves the logout button free.
    const Box kBoxes[] = {
        {"viewBttnProblem", "viewBaseNormalProblem", "viewBttnProblemClose", {"常见问题"}},
        {"viewBttnContact", "viewBaseContact", "viewBttnContactClose", {"联系我们"}},
        {"viewBttnYanshi", "viewBasePrivacy", "viewBttnPrivacyClose", {"隐私政策"}},
    };
    for (const Box& box : kBoxes) {
        ASSERT_TRUE(j.Click(box.szButton)) << box.szButton;
        EXPECT_TRUE(j.WaitFor(
            [&](const Snapshot& snap) {
                const journey::View* p = snap.Find(box.szBox);
                if (p == nullptr || snap.TextsIn(p->rc).size() < 3)
                    return false;
                for (const std::string& t : box.lstTexts)
                    if (snap.TextOf(box.szBox).find(t) == std::string::npos)
                        return false;
                return true;
            },
            20000, &s))
            << box.szBox << ": " << s.TextOf(box.szBox);
        j.Shot(box.szBox);
        EXPECT_EQ(Joined(s.RawKeys()), "");
        if (s.Find(box.szBox) != nullptr && s.Find("viewBttnLogout") != nullptr) {
            EXPECT_FALSE(s.Find(box.szBox)->rc.Overlaps(s.Find("viewBttnLogout")->rc)) << box.szBox;
        }
        ASSERT_TRUE(j.Click(box.szClose));
        ASSERT_TRUE(j.WaitGone(box.szBox));
    }

    // Logout: the login page, no user, and the status file says so at once.
    ASSERT_TRUE(j.Click("viewBttnLogout"));
    EXPECT_TRUE(j.WaitFor([](const Snapshot& snap) { return snap.strUser.empty() && snap.Find("viewBttnAgreed"); }));
    EXPECT_TRUE(testkit::WaitFor([&] { return !j.StatusText().empty() && j.StatusText().find(kUser) == std::string::npos; }))
        << j.StatusText();
    j.Shot("logged-out");

    // The login page's terms and policy texts, each from its half of the link.
    const struct
    {
        double fx;
        const char* szPanel;
        const char* szTitle;
    } kTerms[] = {{0.2, "viewCnntText001", "用户协议"}, {0.8, "viewCnntText002", "隐私政策"}};
    for (const auto& t : kTerms) {
        ASSERT_TRUE(j.Click("viewBttnUserService", t.fx, 0.5));
        EXPECT_TRUE(j.WaitFor(
            [&](const Snapshot& snap) {
                const journey::View* p = snap.Find(t.szPanel);
                return p != nullptr && snap.TextsIn(p->rc).size() >= 3 &&
                       snap.TextOf(t.szPanel).find(t.szTitle) != std::string::npos;
            },
            20000, &s))
            << t.szPanel << ": " << s.TextOf(t.szPanel);
        j.Shot(t.szPanel);
        EXPECT_EQ(Joined(s.RawKeys()), "");
        ASSERT_TRUE(j.Click("viewBttnTextClose"));
        ASSERT_TRUE(j.WaitGone(t.szPanel));
    }

    // Login again: the account page shows the same user.
    ASSERT_TRUE(j.Login()) << j.Log();
    ASSERT_TRUE(j.Click("viewBttnMine"));
    EXPECT_TRUE(j.WaitFor([](const Snapshot& snap) {
        const journey::View* p = snap.Find("viewTextUserName");
        return p != nullptr && p->strShown == "Demo user";
    }));
    j.Shot("logged-in-again");
    EXPECT_TRUE(j.Quit()) << j.Log();
    EXPECT_NE(j.StatusText().find(kUser), std::string::npos)
        << "the exit keeps the user: " << j.StatusText();
}
