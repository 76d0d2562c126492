/*
 * Works out the account page's figures from plain arguments and keeps no state between calls. Walk
 * is the one directory traversal: CacheSize adds up the sizes it reports and CleanCache unlinks
 * the same paths, so both use one rule for which files count. MakeSaleReport turns money text into
 * whole cents through MoneyCents, applies the percentages and formats one line per order;
 * CutAtLine shortens such text without splitting a line.
 */
#include "catalogue/mine/BVMineFunc.h"

#include "catalogue/BVJsonText.h"
#include "foundation/BVLog.h"
#include "foundation/CDornJson.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

constexpr const char* kTag = "FileError";

// Calls fn(path, size) for every regular file below strDir whose name lacks
// ".zip"; links and other kinds are skipped and never entered.
template <class Fn>
void Walk(const std::string& strDir, Fn&& fn, int nDepth = 0)
{
    // The starting folder is depth 0. Each level keeps its DIR open while it recurses, so this
    // limit also bounds the open descriptors and the stack.
    if (nDepth > 64)
        return;
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) {
        // A folder that does not exist is expected and stays silent; other failures are logged,
        // and the walk goes on with the siblings.
        if (errno != ENOENT)
            BVLOGI_AT(nullptr, kTag, "The error: %d", errno);
        return;
    }
    for (;;) {
        // readdir answers null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        struct dirent* pEnt = readdir(pDir);
        if (pEnt == nullptr) {
            if (errno != 0)
                BVLOGI_AT(nullptr, kTag, "The error: %d", errno);
            break;
        }
        const std::string strName = pEnt->d_name;
        if (strName == "." || strName == "..")
            continue;
        const std::string strPath = strDir + (strDir.empty() || strDir.back() == '/' ? "" : "/") + strName;
        struct stat st;
        // lstat describes a link itself, so a link to a folder matches neither test below and
        // cannot lead the walk out of the tree or into a loop.
        if (lstat(strPath.c_str(), &st) != 0) {
            fn(strPath, int64_t(-1));  // counted as 0, never removed
            continue;
        }
        if (S_ISDIR(st.st_mode))
            Walk(strPath, fn, nDepth + 1);
        else if (S_ISREG(st.st_mode) && strName.find(".zip") == std::string::npos)
            fn(strPath, int64_t(st.st_size));
    }
    closedir(pDir);
}

// A piece without a leading number becomes 0 and keeps its place: "30,x,20" gives 30, 0, 20. An
// empty string gives an empty list.
std::vector<int64_t> SplitInts(const std::string& strList)
{
    std::vector<int64_t> lst;
    size_t nPos = 0;
    while (nPos <= strList.size()) {
        size_t nEnd = strList.find(',', nPos);
        if (nEnd == std::string::npos)
            nEnd = strList.size();
        const std::string strPiece = strList.substr(nPos, nEnd - nPos);
        if (!strPiece.empty())
            lst.push_back(strtoll(strPiece.c_str(), nullptr, 10));
        nPos = nEnd + 1;
    }
    return lst;
}

std::string Num(double f)
{
    std::ostringstream os;
    os << f;
    return os.str();
}

}  // namespace

namespace bvmine {

int64_t CacheSize(const std::vector<std::string>& lstFolders)
{
    int64_t nSum = 0;
    for (const std::string& strDir : lstFolders)
        Walk(strDir, [&](const std::string&, int64_t nSize) { nSum += nSize > 0 ? nSize : 0; });
    return nSum;
}

int32_t CleanCache(const std::vector<std::string>& lstFolders)
{
    int32_t nRemoved = 0;
    for (const std::string& strDir : lstFolders) {
        Walk(strDir, [&](const std::string& strPath, int64_t nSize) {
            if (nSize >= 0 && unlink(strPath.c_str()) == 0)
                ++nRemoved;
        });
    }
    return nRemoved;
}

int64_t FreeSpace(const std::string& strPath)
{
    struct statvfs st;
    if (statvfs(strPath.c_str(), &st) != 0)
        return 0;
    // f_bavail counts units of f_frsize. Both are widened before the product, so 32-bit fields
    // cannot overflow: 2,000,000 x 4096 is 8,192,000,000 bytes.
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

int64_t MoneyCents(const std::string& strText)
{
    size_t i = 0;
    bool bNeg = false;
    if (i < strText.size() && (strText[i] == '-' || strText[i] == '+'))
        bNeg = strText[i++] == '-';
    int64_t nUnits = 0;
    size_t nDigits = 0;
    for (; i < strText.size() && isdigit((unsigned char)strText[i]); ++i, ++nDigits) {
        // Tested before each further digit, this keeps nUnits near 9e14 at most, so the later
        // product with 100 stays well inside int64_t.
        if (nUnits > 90000000000000LL)
            return 0;
        nUnits = nUnits * 10 + (strText[i] - '0');
    }
    int64_t nCents = 0;
    if (i < strText.size() && strText[i] == '.') {
        ++i;
        int nPlace = 0;
        // The third decimal rounds and later ones are only consumed. A carry needs no extra step:
        // "2.999" gives 90 + 9 + 1 = 100 cents, then 2 x 100 + 100 = 300.
        for (; i < strText.size() && isdigit((unsigned char)strText[i]); ++i, ++nPlace, ++nDigits) {
            const int d = strText[i] - '0';
            if (nPlace == 0)
                nCents += d * 10;
            else if (nPlace == 1)
                nCents += d;
            else if (nPlace == 2 && d >= 5)
                nCents += 1;
        }
    }
    // "." has no digit and "12x" leaves a rest, so both give 0, while "5." passes as 500.
    if (nDigits == 0 || i != strText.size())
        return 0;
    const int64_t nAll = nUnits * 100 + nCents;
    return bNeg ? -nAll : nAll;
}

std::string CutAtLine(const std::string& strText, size_t nLimit)
{
    if (strText.size() <= nLimit)
        return strText;
    // A mark that starts at nLimit still ends the last whole line.
    const size_t nMark = strText.rfind("\\n", nLimit);
    // In "\nAB\nCD" the marks start at 0 and 4: a limit of 4 gives "\nAB", while a limit of 3
    // finds only the first mark and gives an empty text.
    return nMark == std::string::npos ? std::string() : strText.substr(0, nMark);
}

SaleReport MakeSaleReport(const std::string& strUser, const CJsonNode* pPays, const CJsonNode* pOrders)
{
    SaleReport rep;
    for (const CJsonNode* pPay : pPays != nullptr ? pPays->Children() : std::vector<CJsonNode*>()) {
        rep.nPaid += MoneyCents(JsonText(pPay, "money"));
        // The last row wins, so this is the latest payment only when the rows come in ascending
        // date order.
        rep.strPaidUntil = JsonText(pPay, "dateUpdate");
    }
    for (const CJsonNode* pOrder : pOrders != nullptr ? pOrders->Children() : std::vector<CJsonNode*>()) {
        const std::string strBook = JsonText(pOrder, "bookName");
        if (strBook.find("dava_") == std::string::npos)
            continue;
        // The user's position among the order's resellers, as a whole element.
        const std::string strComp = JsonText(pOrder, "saleComp");
        int32_t nIndex = -1, nAt = 0;
        size_t nPos = 0;
        while (nPos <= strComp.size() && nIndex < 0) {
            size_t nEnd = strComp.find(',', nPos);
            if (nEnd == std::string::npos)
                nEnd = strComp.size();
            // Comparing whole elements keeps user 3 from matching 30: in "12,30,3" the index is 2.
            if (strComp.compare(nPos, nEnd - nPos, strUser) == 0)
                nIndex = nAt;
            ++nAt;
            nPos = nEnd + 1;
        }
        const std::vector<int64_t> lstRate = SplitInts(JsonText(pOrder, "saleRate"));
        const std::vector<int64_t> lstShare = SplitInts(JsonText(pOrder, "saleShare"));
        if (nIndex < 0 || size_t(nIndex) >= lstRate.size() || size_t(nIndex) >= lstShare.size())
            continue;
        const int64_t nRatePct = lstRate[size_t(nIndex)], nSharePct = lstShare[size_t(nIndex)];
        const int64_t nAmount = MoneyCents(JsonText(pOrder, "wxPay"));
        // Income in cents, rounded to the nearest: amount x rate% x share%.
        const double fIncome = double(nAmount) * double(nRatePct) * double(nSharePct) / 10000.0;
        // For 10000 cents, rate 30 and share 50 this is 10000 x 30 x 50 / 10000 = 1500 cents; the
        // line then shows 100, 15 and 0.15.
        const int64_t nIncome = int64_t(std::llround(fIncome));
        const float fRate = float(nRatePct) / 100.0f, fShare = float(nSharePct) / 100.0f;
        rep.strLines += "\\n" + JsonText(pOrder, "name") + "|" + strBook + "|" + Num(double(nAmount) / 100.0) + "|" +
                        Num(double(nIncome) / 100.0) + "|" + Num(double(fRate * fShare)) + "|" +
                        JsonText(pOrder, "dateUpdate").substr(0, 10);
        rep.nTotal += nIncome;
    }
    return rep;
}

}  // namespace bvmine
