// Name order of the file list and the folder tree: the collation of
// "zh_CN.UTF-8", else of the default locale (MakeLocale).
#pragma once

#include "foundation/BVUtilText.h"

#include <algorithm>
#include <locale>
#include <string>
#include <vector>

// Sorts the items ascending by the text fnName gives for each; equal names keep their order.
template <class T, class F>
void SortByName(std::vector<T>& lst, F fnName)
{
    const std::locale loc = MakeLocale();
    const auto& coll = std::use_facet<std::collate<char>>(loc);
    std::stable_sort(lst.begin(), lst.end(), [&](const T& a, const T& b) {
        const std::string& x = fnName(a);
        const std::string& y = fnName(b);
        return coll.compare(x.data(), x.data() + x.size(), y.data(), y.data() + y.size()) < 0;
    });
}
