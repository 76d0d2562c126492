// AES-128-CBC with PKCS#7 padding over OpenSSL's EVP interface, for HLS
// segments marked by #EXT-X-KEY. One object per key URI.
#pragma once

#include <cstdint>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class CAes128Dec final
{
public:
    static constexpr int kKeySize = 16;

    CAes128Dec();
    ~CAes128Dec();
    CAes128Dec(const CAes128Dec&) = delete;
    CAes128Dec& operator=(const CAes128Dec&) = delete;

    // A null key or IV text keeps the stored one. BV_OK or BV_ERR_FAILED.
    virtual int32_t Init(const uint8_t* pKey, const char* pIvText);
    // Bytes written to pOut (room for nLength + 16), BV_ERR_STATE before a
    // successful Init. Null data is the final call: the held last block
    // without its padding; a failing final call leaves the object ready again.
    virtual int32_t Decrypt(const uint8_t* pData, int32_t nLength, uint8_t* pOut);
    // Developer check: decrypts a file with a key file and a zero IV.
    virtual int32_t DecryptFile(const char* pInPath, const char* pKeyPath);

    // Starts a new CBC stream with the stored key and this IV (a segment of
    // its own). BV_ERR_STATE while no key was loaded.
    int32_t Restart(const uint8_t* pIv);
    // True once Init was given a key.
    bool HasKey() const { return m_bHasKey; }
    // Parses hexadecimal digits into up to 16 bytes of pIv; the rest keeps its value.
    static void ParseIv(const char* pText, uint8_t* pIv);

    void SetUri(const std::string& strUri) { m_strUri = strUri; }
    const std::string& GetUri() const { return m_strUri; }
    // The IV attribute without a leading "0x"; empty when the tags had none.
    void SetIvText(const std::string& strIv) { m_strIvText = strIv; }
    const std::string& GetIvText() const { return m_strIvText; }
    const uint8_t* GetIv() const { return m_szIv; }
    int64_t GetBytesIn() const { return m_llBytesIn; }
    int64_t GetBytesOut() const { return m_llBytesOut; }

    static const char* OutputPath() { return "/tmp/bvAes128Dec.out"; }

private:
    EVP_CIPHER_CTX* m_pCtx = nullptr;
    uint8_t m_szReserved[128];
    int64_t m_llBytesIn = 0;
    int64_t m_llBytesOut = 0;
    uint8_t m_szKey[kKeySize];
    uint8_t m_szIv[kKeySize];
    std::string m_strUri;
    std::string m_strIvText;
    bool m_bHasKey = false;
};
