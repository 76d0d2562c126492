// Chat-completion client: sends one user prompt and splits the model's JSON
// answer into a list of texts (answerItems).
#pragma once

#include "services/CAIOlvarFunc.h"

class CDoubaoFunc : public CAIOlvarFunc
{
public:
    explicit CDoubaoFunc(const BVAIOwner* pOwner);
    ~CDoubaoFunc() override;

    // Always 0; the outcome is answerItems (at most kMaxItems), lastAnswer
    // and answered, which is set also when the request failed.
    int32_t SendPrompt(const char* szPrompt) override;

    // The model's message content made JSON again: escaped quotes become
    // quotes and line breaks are dropped.
    static std::string UnescapeContent(const std::string& strRaw);
    // The texts of an answer body; empty when it holds no JSON content.
    static std::vector<std::string> ReadItems(const std::string& strBody);

    static constexpr int kMaxItems = 33;
};
