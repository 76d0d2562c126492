// What the account page and its sales report compute: the size of the
// download and thumbnail caches and their cleaning, the free space, money
// from decimal text, and the reseller's order lines and totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CJsonNode;

namespace bvmine {

// Bytes of the regular files below the folders, recursively, leaving out every
// file whose name contains ".zip". Symbolic links are neither followed nor counted.
int64_t CacheSize(const std::vector<std::string>& lstFolders);
// Removes the files CacheSize counts; folders stay. Answers the files removed.
int32_t CleanCache(const std::vector<std::string>& lstFolders);
// Bytes available to the caller on the file system of the path; 0 on error.
int64_t FreeSpace(const std::string& strPath);

// "12.5" -> 1250, "0.29" -> 29, "-1.5" -> -150; anything else -> 0. Cents past
// the second decimal are rounded half up.
int64_t MoneyCents(const std::string& strText);

struct SaleReport
{
    std::string strLines;  // each line starts with the text view's "\n" (backslash, n)
    int64_t nTotal = 0;    // income in cents
    int64_t nPaid = 0;     // paid out in cents
    std::string strPaidUntil = "2000-01-01 00:00:00";
};

// The report of the user id over the rows of sale_pay and user_order (each
// array may be null). An order counts only when the id is an element of its
// saleComp and its rate and share lists reach that element.
SaleReport MakeSaleReport(const std::string& strUser, const CJsonNode* pPays, const CJsonNode* pOrders);
// The text cut at the end of its last whole line (a "\n" mark) within nLimit bytes.
std::string CutAtLine(const std::string& strText, size_t nLimit);

}  // namespace bvmine
