/*
 * Turns an icon name that is a path or web address into a line of the icon library. The loader
 * reads the SVG text from the documents folder, the web or the disk, puts the name in place of its
 * first id and adds the result to the drawing object, where FindIconText can match it by that id.
 */
#include "gui/widgets/BVExternalIcon.h"

#include "foundation/BVLog.h"
#include "foundation/BVUtilFile.h"
#include "gui/core/CViewInst.h"
#include "gui/draw/CViewDraw.h"
#include "media/net/CDownHttpWeb.h"


bool BVIsExternalIcon(const std::string& s)
{
    return (!s.empty() && (s[0] == '.' || s[0] == '/')) || (s.size() > 1 && s[1] == ':') || s.rfind("http", 0) == 0;
}

namespace {

std::string ReadIconFile(const std::string& strPath)
{
    std::string strText;
    char* pData = nullptr;
    int64_t n = ReadWholeFile(strPath.c_str(), &pData);
    // Missing, empty and oversized files all give an empty string, which the loader reports as
    // having no icon.
    if (pData != nullptr && n > 0 && (size_t)n <= kMaxExternalIconBytes)
        strText.assign(pData, (size_t)n);
    delete[] pData;  // ReadWholeFile's buffer is new[]'d
    return strText;
}

}  // namespace

bool BVLoadExternalIcon(CViewInst* pInst, CViewDraw* pDraw, const std::string& strName, const char* szTag)
{
    if (strName.empty() || pInst == nullptr)
        return false;
    std::string strText;
    if (strName[0] == '.') {
        // "./name" in the documents folder; nothing that climbs out of it.
        std::string strRel = strName.size() > 2 ? strName.substr(2) : std::string();
        // "./a/b.svg" leaves "a/b.svg", while "../b.svg" leaves "/b.svg" and is refused for its
        // leading slash. No separator is added below, so m_strDocFolder must end with one.
        bool bSafe = !strRel.empty() && strRel[0] != '/' && strRel.find("..") == std::string::npos &&
                     strRel.find('\\') == std::string::npos;
        if (!bSafe) {
            BVLOGW_AT(nullptr, szTag, "It refuses the icon %s", strName.c_str());
            return false;
        }
        strText = ReadIconFile(pInst->m_strDocFolder + strRel);
    } else if (strName.rfind("http", 0) == 0) {
        CDownHttpWeb down(nullptr, nullptr);
        strText = down.Down(strName.c_str());
        if (strText.size() > kMaxExternalIconBytes) {
            BVLOGW_AT(nullptr, szTag, "The icon %s is too large", strName.c_str());
            // Empty text has no id, so the check below returns false.
            strText.clear();
        }
    } else {
        strText = ReadIconFile(strName);
    }
    const size_t nOpen = strText.find("id=\"");
    if (nOpen == std::string::npos) {
        BVLOGW_AT(nullptr, szTag, "It has no icon from %s", strName.c_str());
        return false;
    }
    // The id's own closing quote (whatever the id's length).
    const size_t nClose = strText.find('"', nOpen + 4);
    // With the name "./a.svg", id="old" width="8" becomes id="./a.svg" width="8". Without a
    // closing quote, everything after the id is dropped.
    std::string strLine = strText.substr(0, nOpen) + "id=\"" + strName + "\"" +
                          (nClose == std::string::npos ? std::string() : strText.substr(nClose + 1));
    // One document per library line.
    for (char& c : strLine) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    if (pDraw == nullptr)
        pDraw = pInst->m_pDraw;
    if (pDraw == nullptr)
        return false;
    pDraw->AddIconText(strLine);
    return true;
}
