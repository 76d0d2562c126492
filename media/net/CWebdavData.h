// WebDAV: the PROPFIND listing of a folder parsed into a tree of elements by
// a small tokenizer of its own (CWebdavData), and a text upload by PUT
// (CWebdavFile).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One XML element; owns its children.
struct CWebdavNode
{
    std::string strName;   // with its namespace prefix as written ("D:href")
    std::string strText;   // characters between the start tag and the next tag
    CWebdavNode* pParent = nullptr;
    std::map<std::string, std::string> mapAttr;
    std::vector<CWebdavNode*> lstChild;

    // First child of that name, or null.
    CWebdavNode* Child(const char* szName) const;
};

class CWebdavData
{
public:
    CWebdavData();
    virtual ~CWebdavData();
    CWebdavData(const CWebdavData&) = delete;
    CWebdavData& operator=(const CWebdavData&) = delete;

    // PROPFIND of url ("wdav://" is https); BV_ERR_FAILED for no answer or an
    // answer that is not XML (the tree is then untouched), else the parse result.
    virtual int32_t Load(const char* pUrl);
    // One tag per step, without recursion; 0 at the end or at mixed content.
    virtual int32_t Parse(CWebdavNode* pCur, const char* pText, int64_t nLen);
    virtual void FreeChildren(CWebdavNode* pNode);

    CWebdavNode* GetRoot() { return &m_root; }

private:
    CWebdavNode m_root;
};

class CWebdavFile
{
public:
    // strServer: scheme, host and port; strBase: the folder path on the server.
    CWebdavFile(const std::string& strBase, const std::string& strServer, const std::string& strUser,
                const std::string& strPass);
    virtual ~CWebdavFile();

    virtual int32_t Init();
    // PUT of the text to base + name: 0, BV_ERR_NETWORK without a response,
    // BV_ERR_FAILED for a status of 400 or above.
    virtual int32_t Put(const char* pData, int64_t nLen, const char* pName);
    const std::string& GetLastResponse() const { return m_strResponse; }

private:
    std::string m_strBase;
    std::string m_strServer;
    std::string m_strUser;
    std::string m_strPass;
    std::string m_strResponse;
};
