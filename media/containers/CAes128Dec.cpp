/*
 * Decrypts AES-128-CBC data piece by piece through an OpenSSL context. Init takes key and IV and
 * builds the context; Decrypt is then called with each piece and finally with null data to flush
 * the last block. Restart begins another run under the same key. The object keeps the key and the
 * starting IV, so the context can be rebuilt without the caller passing them again.
 */
#include "media/containers/CAes128Dec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/BVDefine.h"
#include "foundation/CBaseFile.h"
#include "foundation/BVUtilText.h"

CAes128Dec::CAes128Dec()
{
    memset(m_szReserved, 0, sizeof(m_szReserved));
    memset(m_szKey, 0, sizeof(m_szKey));
    memset(m_szIv, 0, sizeof(m_szIv));
}

CAes128Dec::~CAes128Dec()
{
    if (m_pCtx != nullptr)
        EVP_CIPHER_CTX_free(m_pCtx);
    OPENSSL_cleanse(m_szKey, sizeof(m_szKey));
}

// Joins hex digits into bytes, high half first, skipping blanks and stopping at the first other
// character. Bytes not reached keep their old value: "1A 2" sets the first byte to 0x1A and drops
// the lone 2.
void CAes128Dec::ParseIv(const char* pText, uint8_t* pIv)
{
    int nCount = 0;
    int nHigh = -1;
    for (const char* p = pText; nCount < kKeySize;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        int v = HexValue(*p);
        if (v < 0)
            break;
        p++;
        if (nHigh < 0) {
            nHigh = v;
        } else {
            pIv[nCount++] = uint8_t(nHigh << 4 | v);
            nHigh = -1;
        }
    }
}

int32_t CAes128Dec::Init(const uint8_t* pKey, const char* pIvText)
{
    if (pKey != nullptr) {
        memcpy(m_szKey, pKey, kKeySize);
        m_bHasKey = true;
    }
    if (pIvText != nullptr)
        ParseIv(pIvText, m_szIv);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    if (m_pCtx != nullptr)
        EVP_CIPHER_CTX_free(m_pCtx);
    m_pCtx = EVP_CIPHER_CTX_new();
    if (m_pCtx == nullptr)
        return BV_ERR_FAILED;
    if (EVP_DecryptInit_ex(m_pCtx, EVP_aes_128_cbc(), nullptr, m_szKey, m_szIv) != 1) {
        EVP_CIPHER_CTX_free(m_pCtx);
        // A null context marks the object as not ready, and Decrypt then returns BV_ERR_STATE.
        m_pCtx = nullptr;
        return BV_ERR_FAILED;
    }
    return BV_OK;
}

int32_t CAes128Dec::Restart(const uint8_t* pIv)
{
    if (!m_bHasKey)
        return BV_ERR_STATE;
    if (pIv != nullptr)
        memcpy(m_szIv, pIv, kKeySize);
    return Init(nullptr, nullptr);
}

// pOut needs room for nLength plus 16 bytes, since data held from earlier calls may come out too.
// OpenSSL keeps back the last full block until it knows whether it carries padding: a first call
// with 16 bytes returns 0.
int32_t CAes128Dec::Decrypt(const uint8_t* pData, int32_t nLength, uint8_t* pOut)
{
    if (m_pCtx == nullptr || pOut == nullptr)
        return BV_ERR_STATE;
    int nOut = 0;
    if (pData != nullptr) {
        if (nLength <= 0)
            return 0;
        if (EVP_DecryptUpdate(m_pCtx, pOut, &nOut, pData, nLength) != 1)
            return 0;
        m_llBytesIn += nLength;
        m_llBytesOut += nOut;
        return nOut;
    }
    if (EVP_DecryptFinal_ex(m_pCtx, pOut, &nOut) != 1) {
        // Wrong padding or a partial block: ready again with the same key and IV.
        EVP_CIPHER_CTX_free(m_pCtx);
        m_pCtx = nullptr;
        Init(nullptr, nullptr);
        return 0;
    }
    m_llBytesOut += nOut;
    return nOut;
}

int32_t CAes128Dec::DecryptFile(const char* pInPath, const char* pKeyPath)
{
    CBaseFile fIn(pInPath, true, -1);
    CBaseFile fKey(pKeyPath, true, -1);
    if (fIn.GetBuff() == nullptr || fKey.GetBuff() == nullptr || fKey.GetLength() < kKeySize)
        return BV_ERR_FAILED;
    if (Init(fKey.GetBuff(), "0000000000000000") != BV_OK)
        return BV_ERR_FAILED;
    CBaseFile fOut(OutputPath(), false, 0);
    if (!fOut.IsOpen())
        return BV_ERR_FAILED;
    std::vector<uint8_t> out(4096 + kKeySize);
    const uint8_t* p = fIn.GetBuff();
    int64_t nLeft = fIn.GetLength();
    while (nLeft > 0) {
        // Pieces of 1 to 4095 bytes need not end on a 16-byte block; the context carries the
        // remainder into the next call.
        int n = int(std::min<int64_t>(nLeft, 1 + rand() % 4095));
        int32_t nOut = Decrypt(p, n, out.data());
        if (nOut > 0)
            fOut.Write(out.data(), nOut);
        p += n;
        nLeft -= n;
    }
    int32_t nOut = Decrypt(nullptr, 0, out.data());
    if (nOut > 0)
        fOut.Write(out.data(), nOut);
    fOut.Close();
    return BV_OK;
}
