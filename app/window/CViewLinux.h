// The window host that main creates on Linux: the native services of the
// main view. There is no native text field (the edit box edits by itself);
// the clipboard is the window system's, registered as the foundation's
// pasteboard; the open and save dialogs run the `dialog_command` program.
#pragma once

#include "app/window/CViewGlfw.h"

#include <string>
#include <vector>

class CViewLinux : public CViewGlfw
{
public:
    explicit CViewLinux(IBVWindowSys* pSys = nullptr);
    ~CViewLinux() override;

    int32_t Run(void* pArg) override;
    int32_t EditText(int32_t, int32_t, CViewBase*) override { return 0; }
    int32_t OpenFileDialog(int32_t nNative, std::string* pPath, std::vector<std::string>* pList) override;
    int32_t PasteText() override;
    int32_t CopyText(const char* szText) override;
    int32_t SaveFileDialog(const char* szName, char* pBuf, int32_t nSize) override;

    // Setting: the dialog program (zenity's command line); unset or not found: no files.
    static constexpr const char* kDialogKey = "dialog_command";
    static constexpr const char* kDialogDefault = "zenity";
    // Clipboard texts of this many bytes or more are not pasted.
    static constexpr int32_t kPasteBytes = 1024;
    // A dialog answer above this is not a list of paths.
    static constexpr size_t kMaxAnswer = 1 << 20;

protected:
    // The edit box's text becomes the pasted text; it reports the change.
    int32_t PasteInto(CViewBase* pEdit, const char* szText);
};

// Clipboard text as it is pasted: a file URL (first line of a URI list) becomes
// its decoded path; empty when it does not fit in nMax - 1 bytes or a path
// would hold a NUL.
std::string BVPasteText(const std::string& strClip, size_t nMax);

// The paths of a dialog's answer, one a line. A corrupt answer (a line that
// is not an absolute path, control characters, bad UTF-8) gives no paths.
bool BVParseDialogAnswer(const std::string& strAnswer, std::vector<std::string>* pList);

// Runs the program with its argument vector (no shell) and reads its standard
// output, up to nMax bytes; its exit status, or -1 when it did not start.
int32_t BVRunProgram(const std::vector<std::string>& lstArgs, std::string* pOut, size_t nMax);
