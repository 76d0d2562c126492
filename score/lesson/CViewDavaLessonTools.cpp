// The lesson page's content operations, each handed to the content tools.
#include "score/lesson/CViewDavaLesson.h"
#include "score/tools/CDavaContentTools.h"

// Gives the wrappers below their one shared tools object. The reference points into m_pTools, so
// it must not be kept beyond the life of this page.
CDavaContentTools& CViewDavaLesson::ContentTools()
{
    // Created with the m_pInst of this moment and then kept, so what one operation leaves in the
    // tools is still there for the next one.
    if (!m_pTools)
        m_pTools = std::make_shared<CDavaContentTools>(m_pInst);
    return *m_pTools;
}

// The wrappers pass their arguments on unchanged and return the tools' result as it is. They check
// nothing themselves, so rules about folders, paths and empty names belong in the tools class.
int32_t CViewDavaLesson::CheckBookLevels() { return ContentTools().CheckBookLevels(); }
int32_t CViewDavaLesson::CopyBookFiles() { return ContentTools().CopyBookFiles(); }
int32_t CViewDavaLesson::MakeVideoFileList() { return ContentTools().MakeVideoFileList(); }
int32_t CViewDavaLesson::FillImageSizesInFolder(const std::string& s) { return ContentTools().FillImageSizesInFolder(s); }
int32_t CViewDavaLesson::FillImageSizesInFile(const std::string& s) { return ContentTools().FillImageSizesInFile(s); }
// The node goes on as a plain pointer, without a null test here.
int32_t CViewDavaLesson::FillImageSize(CJsonNode* p) { return ContentTools().FillImageSize(p); }
int32_t CViewDavaLesson::CheckLinksInFolder(const std::string& s) { return ContentTools().CheckLinksInFolder(s); }
int32_t CViewDavaLesson::CheckNodeLinks(CJsonNode* p) { return ContentTools().CheckNodeLinks(p); }
int32_t CViewDavaLesson::CheckLink(const std::string& s) { return ContentTools().CheckLink(s); }
int32_t CViewDavaLesson::LowerCaseTree(const std::string& s) { return ContentTools().LowerCaseTree(s); }
int32_t CViewDavaLesson::CollectTree(const std::string& s) { return ContentTools().CollectTree(s); }
int32_t CViewDavaLesson::CleanTree(const std::string& s) { return ContentTools().CleanTree(s); }
int32_t CViewDavaLesson::CleanJson(const std::string& s) { return ContentTools().CleanJson(s); }
int32_t CViewDavaLesson::CleanNode(CJsonNode* p) { return ContentTools().CleanNode(p); }
// The node comes first and its member second, in the same order as in the tools' method.
int32_t CViewDavaLesson::CleanLink(CJsonNode* p, CJsonItem* m) { return ContentTools().CleanLink(p, m); }
int32_t CViewDavaLesson::CleanMediaFile(const std::string& s) { return ContentTools().CleanMediaFile(s); }
