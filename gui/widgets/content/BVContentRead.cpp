/*
 * Fetches a whole text in one blocking call, choosing the HTTP client or the file layer by the
 * source's prefix.
 */
#include "gui/widgets/content/BVContentRead.h"

#include "foundation/CBaseFile.h"
#include "media/net/CDownHttpLib.h"

std::string ReadContentText(const std::string& strSource)
{
    if (strSource.compare(0, 7, "http://") == 0 || strSource.compare(0, 8, "https://") == 0) {
        CDownHttpLib http(nullptr, nullptr);
        return http.Down(strSource.c_str());
    }
    std::string strPath = strSource.compare(0, 7, "file://") == 0 ? strSource.substr(7) : strSource;
    CBaseFile file(strPath.c_str(), true, -1);
    if (file.GetData() == nullptr || file.GetLength() <= 0)
        return std::string();
    return std::string(file.GetData(), (size_t)file.GetLength());
}
