// A list whose rows are the media files of one local folder: name,
// modification date and size, sorted by name.
#pragma once

#include "gui/widgets/lists/CViewList.h"

#include <string>

class CViewListFile : public CViewList
{
public:
    explicit CViewListFile(CViewInst* pInst);

    // Replaces the rows by the folder's media files. A folder that cannot be
    // read gives an empty list; an entry that cannot be read is left out.
    virtual int32_t ListFolder(const char* szFolder);
    // Local modification time of folder/name as "YY-MM-DD_hh:mm" (year modulo
    // 100 without padding); BV_ERR_FAILED and an empty text when it cannot be read.
    virtual int32_t GetFileTimeText(const std::string& strFolder, const std::string& strName, std::string* pOut);

    // The folder and the name joined with exactly the one '/' between them.
    static std::string JoinPath(const std::string& strFolder, const std::string& strName);
};
