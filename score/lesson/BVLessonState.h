// What the lesson class list and the lesson player share: reading their saved
// state node and running a "load <view> <file>" button command.
#pragma once

#include <cstdint>
#include <string>

class CJsonNode;
class CViewBase;

// The members of a saved "show"/"file"/"posy"/"json" state node, in file order;
// "play" and "seek" only where asked for (null: ignored, as any other member).
// Each output is written only when its member is present; the "json" copy is read
// from the data folder, and only under a bare name.
struct BVLessonState
{
    bool bShow = false;
    std::string strFile;
    int32_t* pScroll = nullptr;
    std::string* pContent = nullptr;
    std::string* pPlay = nullptr;
    int64_t* pSeek = nullptr;
};
void ReadLessonState(const CJsonNode* pState, const std::string& strDataFolder, BVLessonState* pOut);

// "load <view> <file>": the view of that name inside pScope opens the file, and the
// sender becomes the selected, focused button among its siblings. The view, or null
// when pScope holds none of that name (then nothing changes).
CViewBase* RunLoadCommand(CViewBase* pScope, CViewBase* pSender, const std::string& strCommand);
