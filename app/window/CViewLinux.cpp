/*
 * Connects the window host to the desktop: clipboard hooks for the pasteboard functions, and file
 * dialogs run as a separate program. A running host publishes itself in one process-wide pointer,
 * and the plain hook functions reach its window system through it until its loop returns.
 * Clipboard text passes through BVPasteText, which turns file URIs into paths. A dialog's output
 * is collected by BVRunProgram, which blocks until the program ends, and then goes through
 * BVParseDialogAnswer, which takes the whole answer or none of it.
 */
#include "app/window/CViewLinux.h"

#include "app/window/IBVWindowSys.h"
#include "foundation/BVLog.h"
#include "foundation/BVSettings.h"
#include "foundation/BVUtilFile.h"
#include "gui/core/CViewInst.h"
#include "gui/widgets/input/CViewEdit.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* kTag = "ViewLinux";

// The host whose window owns the clipboard while it runs.
std::atomic<CViewLinux*> g_pHost{nullptr};

// -1 marks a character that is no hex digit; DecodePath relies on it to tell an escape from a
// plain percent sign.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a URL path ('+' is a plus here); false for a NUL.
bool DecodePath(const std::string& strIn, std::string* pOut)
{
    pOut->clear();
    for (size_t i = 0; i < strIn.size(); ++i) {
        char c = strIn[i];
        // Only a complete escape is decoded: "%2F" gives 2 * 16 + 15 = 47, a slash, while "50%" or
        // "%zz" stays as written.
        if (c == '%' && i + 2 < strIn.size() && HexValue(strIn[i + 1]) >= 0 && HexValue(strIn[i + 2]) >= 0) {
            c = char(HexValue(strIn[i + 1]) * 16 + HexValue(strIn[i + 2]));
            i += 2;
        }
        if (c == 0)
            return false;
        *pOut += c;
    }
    return true;
}

bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte gives 0 and is refused, as is a sequence running past the end.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            if (((unsigned char)s[i + k] >> 6) != 0x2)
                return false;
        }
        i += n;
    }
    return true;
}

int SetHostClipboard(const char* szText)
{
    CViewLinux* pHost = g_pHost.load();
    if (pHost == nullptr || pHost->WindowSys() == nullptr)
        return BV_ERR_STATE;
    pHost->WindowSys()->SetClipboard(szText);
    return BV_OK;
}

int GetHostClipboard(char* pBuf, int nSize)
{
    CViewLinux* pHost = g_pHost.load();
    if (pHost == nullptr || pHost->WindowSys() == nullptr || nSize <= 0)
        return 0;
    // The result is at most nSize - 1 bytes, so the copy below always has room for the terminator.
    // Refused text comes back empty and leaves an empty string in the buffer.
    std::string strText = BVPasteText(pHost->WindowSys()->GetClipboard(), size_t(nSize));
    std::memcpy(pBuf, strText.c_str(), strText.size() + 1);
    return int(strText.size());
}

const BVPasteboardHooks kHooks = {&SetHostClipboard, &GetHostClipboard};

}  // namespace

// nMax counts the terminating NUL: with 8, seven bytes still pass. Text without the file prefix is
// returned unchanged, line breaks included.
std::string BVPasteText(const std::string& strClip, size_t nMax)
{
    std::string strText = strClip;
    if (strText.compare(0, 7, "file://") == 0) {
        // A URI list: the first entry; only local files.
        strText = strText.substr(0, strText.find_first_of("\r\n"));
        // What follows the prefix must be an absolute path. "localhost/tmp/a" loses nine
        // characters and keeps its slash, giving "/tmp/a"; another host name does not start with a
        // slash and yields nothing.
        std::string strPath = strText.substr(7);
        if (strPath.compare(0, 10, "localhost/") == 0)
            strPath = strPath.substr(9);
        if (strPath.empty() || strPath[0] != '/' || !DecodePath(strPath, &strText))
            return std::string();
    }
    // A text that does not fit is not cut: nothing is pasted.
    if (strText.size() + 1 > nMax)
        return std::string();
    return strText;
}

// Appends to the list only when every non-empty line is an absolute path; one bad line leaves the
// list untouched. An answer without paths is false too, so after true the caller may use the first
// entry.
bool BVParseDialogAnswer(const std::string& strAnswer, std::vector<std::string>* pList)
{
    std::vector<std::string> lstPaths;
    size_t nStart = 0;
    while (nStart < strAnswer.size()) {
        size_t nEnd = strAnswer.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strAnswer.size();
        std::string strLine = strAnswer.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (strLine.empty())
            continue;
        if (strLine[0] != '/' || !ValidUtf8(strLine))
            return false;
        // Unsigned, so that the bytes of multi-byte characters, 0x80 and up, do not compare as
        // negative and count as control characters.
        for (unsigned char c : strLine) {
            if (c < 0x20 || c == 0x7F)
                return false;
        }
        lstPaths.push_back(strLine);
    }
    pList->insert(pList->end(), lstPaths.begin(), lstPaths.end());
    return !lstPaths.empty();
}

// Returns the exit status, or -1 when the program cannot be started or does not exit normally.
// Arguments go straight to the program with no shell between, so spaces and line breaks in them
// need no quoting.
int32_t BVRunProgram(const std::vector<std::string>& lstArgs, std::string* pOut, size_t nMax)
{
    if (lstArgs.empty() || lstArgs[0].empty())
        return -1;
    int aPipe[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy made on its descriptor 1
    // does not inherit the flag and stays open.
    if (pipe2(aPipe, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& s : lstArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, aPipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int nErr = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must go before reading, or read would never report the end of the
    // output.
    close(aPipe[1]);
    if (nErr != 0) {
        close(aPipe[0]);
        return -1;
    }
    char szBuf[4096];
    bool bOver = false;
    for (;;) {
        ssize_t n = read(aPipe[0], szBuf, sizeof(szBuf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past the cap the rest is read and dropped, so the program never blocks on a full pipe.
        if (!bOver && pOut->size() + size_t(n) <= nMax)
            pOut->append(szBuf, size_t(n));
        else
            bOver = true;
    }
    close(aPipe[0]);
    int nStatus = 0;
    // Reaps the child so that no zombie stays behind; a signal merely restarts the wait.
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // Output over the cap is discarded whole, since a cut list could end in a shortened path that
    // still looks valid. The exit status is returned all the same.
    if (bOver)
        pOut->clear();
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

CViewLinux::CViewLinux(IBVWindowSys* pSys) : CViewGlfw(pSys)
{
}

CViewLinux::~CViewLinux()
{
    CViewLinux* pSelf = this;
    // Clears the pointer only if it still names this object, so destroying one host does not
    // unhook another.
    g_pHost.compare_exchange_strong(pSelf, nullptr);
}

int32_t CViewLinux::Run(void* pArg)
{
    CViewLinux* pNone = nullptr;
    // Only the first running host takes the clipboard; a second one finds the pointer set, runs
    // without installing hooks and leaves them alone afterwards.
    bool bOwner = g_pHost.compare_exchange_strong(pNone, this);
    if (bOwner)
        SetPasteboardHooks(&kHooks);
    int32_t nRet = CViewGlfw::Run(pArg);
    if (bOwner) {
        // The hooks go first, then the pointer they read.
        SetPasteboardHooks(nullptr);
        g_pHost.store(nullptr);
    }
    return nRet;
}

int32_t CViewLinux::OpenFileDialog(int32_t nNative, std::string* pPath, std::vector<std::string>* pList)
{
    if (nNative != 0)
        return CViewMain::OpenFileDialog(nNative, pPath, pList);
    std::string strCommand = GetSetting(kDialogKey, kDialogDefault);
    std::string strAnswer;
    // The separator is a real line break, matching how BVParseDialogAnswer splits the answer.
    int32_t nStatus = BVRunProgram({strCommand, "--file-selection", "--multiple", "--separator=\n"}, &strAnswer,
                                   kMaxAnswer);
    if (nStatus < 0) {
        BVLOGW_AT(nullptr, kTag, "The dialog program %s did not start.", strCommand.c_str());
        return 0;
    }
    if (nStatus != 0 || pList == nullptr)
        return 0;  // cancelled
    std::vector<std::string> lstPaths;
    if (!BVParseDialogAnswer(strAnswer, &lstPaths)) {
        if (!strAnswer.empty())
            BVLOGW_AT(nullptr, kTag, "The dialog answered something that is not a list of paths.");
        return 0;
    }
    pList->insert(pList->end(), lstPaths.begin(), lstPaths.end());
    if (pPath != nullptr)
        *pPath = lstPaths.front();
    return 0;
}

// Returns 0 in every case; the outcome shows only in the buffer, which stays untouched unless
// exactly one valid path came back.
int32_t CViewLinux::SaveFileDialog(const char*, char* pBuf, int32_t nSize)
{
    if (pBuf == nullptr || nSize <= 0)
        return 0;
    std::string strCommand = GetSetting(kDialogKey, kDialogDefault);
    std::string strAnswer;
    std::vector<std::string> lstArgs = {strCommand,
                                        "--file-selection",
                                        "--save",
                                        "--confirm-overwrite",
                                        "--title=Save File.",
                                        "--filename=" + GetHomeFolder() + "/images/",
                                        "--file-filter=jpeg | *.jpeg *.jpg",
                                        "--file-filter=* | *"};
    if (BVRunProgram(lstArgs, &strAnswer, kMaxAnswer) != 0)
        return 0;
    std::vector<std::string> lstPaths;
    if (!BVParseDialogAnswer(strAnswer, &lstPaths) || lstPaths.size() != 1)
        return 0;
    std::strncpy(pBuf, lstPaths[0].c_str(), size_t(nSize) - 1);
    // strncpy writes no terminator when the path fills the space it is given.
    pBuf[nSize - 1] = 0;
    return 0;
}

int32_t CViewLinux::PasteText()
{
    char szBuf[kPasteBytes] = {};
    GetPasteboardText(szBuf, kPasteBytes);
    if (szBuf[0] == 0 || m_pInst == nullptr)
        return 0;
    // Held from the check of the active edit box until the text is delivered, so the box cannot be
    // switched in between by code that takes the same mutex.
    std::lock_guard<std::recursive_mutex> lock(m_pInst->m_mtxUI);
    if (m_pInst->m_pActiveEdit != nullptr)
        return PasteInto(m_pInst->m_pActiveEdit, szBuf);
    // No edit box takes it: a pasted link or path is offered for playing.
    m_strLinkText = szBuf;
    OfferPastedLink();
    return 0;
}

int32_t CViewLinux::CopyText(const char* szText)
{
    if (szText != nullptr)
        SetPasteboardText(szText);
    return 0;
}

int32_t CViewLinux::PasteInto(CViewBase* pEdit, const char* szText)
{
    CViewEdit* pBox = dynamic_cast<CViewEdit*>(pEdit);
    if (pBox == nullptr)
        return 0;
    pBox->SetText(szText);
    // Sent after the text is set, so whoever handles the change finds the new content.
    pBox->SendToSelf("BVID_EDT_CHANGED", 1, nullptr, nullptr);
    return 0;
}
