// The children of a view in drawing order: a vector that also answers
// whether a view is in it without a walk once the list is long (a long
// score has a bar per child, a catalogue list a row per child), so that
// adding children one by one stays linear. Elements change only through its
// own operations, which keep that index; reading is as from a vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CViewBase;

class BVChildList
{
public:
    using value_type = CViewBase*;
    using const_iterator = std::vector<CViewBase*>::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = std::vector<CViewBase*>::const_reverse_iterator;
    using size_type = size_t;

    BVChildList() = default;
    BVChildList(const BVChildList&) = delete;
    BVChildList& operator=(const BVChildList&) = delete;

    const_iterator begin() const { return m_lst.begin(); }
    const_iterator end() const { return m_lst.end(); }
    const_reverse_iterator rbegin() const { return m_lst.rbegin(); }
    const_reverse_iterator rend() const { return m_lst.rend(); }
    size_t size() const { return m_lst.size(); }
    bool empty() const { return m_lst.empty(); }
    CViewBase* operator[](size_t i) const { return m_lst[i]; }
    CViewBase* front() const { return m_lst.front(); }
    CViewBase* back() const { return m_lst.back(); }
    const std::vector<CViewBase*>& Vector() const { return m_lst; }
    operator const std::vector<CViewBase*>&() const { return m_lst; }

    bool Contains(const CViewBase* p) const
    {
        if (m_pIndex != nullptr)
            return m_pIndex->count(p) != 0;
        return std::find(m_lst.begin(), m_lst.end(), p) != m_lst.end();
    }

    void push_back(CViewBase* p)
    {
        m_lst.push_back(p);
        Count(p, 1);
        Reindex();
    }
    void pop_back()
    {
        Count(m_lst.back(), -1);
        m_lst.pop_back();
    }
    const_iterator insert(const_iterator pos, CViewBase* p)
    {
        auto it = m_lst.insert(pos, p);
        Count(p, 1);
        size_t n = size_t(it - m_lst.begin());
        Reindex();
        return m_lst.begin() + ptrdiff_t(n);
    }
    template <class It>
    const_iterator insert(const_iterator pos, It first, It last)
    {
        const size_t nAt = size_t(pos - m_lst.cbegin());
        const size_t nOld = m_lst.size();
        m_lst.insert(pos, first, last);
        for (size_t i = nAt; i < nAt + (m_lst.size() - nOld); ++i)
            Count(m_lst[i], 1);
        Reindex();
        return m_lst.begin() + ptrdiff_t(nAt);
    }
    const_iterator erase(const_iterator pos)
    {
        Count(*pos, -1);
        return m_lst.erase(pos);
    }
    const_iterator erase(const_iterator first, const_iterator last)
    {
        for (auto it = first; it != last; ++it)
            Count(*it, -1);
        return m_lst.erase(first, last);
    }
    void clear()
    {
        m_lst.clear();
        m_pIndex.reset();
    }
    void reserve(size_t n) { m_lst.reserve(n); }

    // Takes out, in one pass, every child for which bOut(child) holds; the
    // others keep their order.
    template <class Pred>
    void RemoveIf(Pred bOut)
    {
        auto itEnd = std::stable_partition(m_lst.begin(), m_lst.end(), [&](CViewBase* p) { return !bOut(p); });
        for (auto it = itEnd; it != m_lst.end(); ++it)
            Count(*it, -1);
        m_lst.erase(itEnd, m_lst.end());
    }

    // From this many children on, membership is answered by the index.
    static constexpr size_t kIndexFrom = 32;

private:
    std::vector<CViewBase*> m_lst;
    // Views to how often they are listed; only while the list is long.
    std::unique_ptr<std::unordered_map<const CViewBase*, uint32_t>> m_pIndex;

    void Count(const CViewBase* p, int nDelta)
    {
        if (m_pIndex == nullptr)
            return;
        auto it = m_pIndex->find(p);
        if (nDelta > 0) {
            if (it == m_pIndex->end())
                m_pIndex->emplace(p, 1u);
            else
                ++it->second;
        } else if (it != m_pIndex->end() && --it->second == 0) {
            m_pIndex->erase(it);
        }
    }
    void Reindex()
    {
        if (m_pIndex != nullptr || m_lst.size() < kIndexFrom)
            return;
        m_pIndex.reset(new std::unordered_map<const CViewBase*, uint32_t>);
        m_pIndex->reserve(m_lst.size() * 2);
        for (CViewBase* p : m_lst)
            ++(*m_pIndex)[p];
    }
};
