// Expected texts of the dynamic blocks that the tests share: an object of
// zero fields and the "status_list" of the main-id form, and the run of a
// table of status-list cases of one family.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "ModuleHost.h"
#include "TestBlocks.h"

namespace modtest {

// The members an all-zero block gives: keys in order, the text ones "" and
// every other one 0.
inline Members zeroMembers(std::initializer_list<const char*> keys, const std::set<std::string>& textKeys) {
    Members m;
    for (const char* key : keys) m.set(key, textKeys.count(key) ? q("") : n(0));
    return m;
}

// One item of the main-id form.
struct MainIdItem {
    int mainId;
    int statusId;
    int seq;
};

inline std::string mainIdList(std::initializer_list<MainIdItem> items) {
    std::vector<std::string> texts;
    for (const MainIdItem& i : items)
        texts.push_back(
            Members{{"main_id", q(n(i.mainId))}, {"status_id", q(n(i.statusId))}, {"seq", n(i.seq)}}.text());
    return arr(texts);
}

// A dynamic block with its flag word as stored, filled further by the case.
struct StatusCase {
    const char* name;
    uint16_t storedWord;
    std::function<void(Block&)> fill;
    std::string statusList;  // empty: no "status_list" member
};

// Parses each case's block of `size` bytes with the family's module and
// expects the zero members plus the case's status list, exactly.
inline void expectStatusLists(const std::string& family, size_t size, size_t flagWord, const Members& zero,
                              const std::vector<StatusCase>& cases) {
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        Block block(size);
        block.u16(flagWord, c.storedWord);
        c.fill(block);
        Members expected = zero;
        if (!c.statusList.empty()) expected.set("status_list", c.statusList);
        const JsonResult r = host(family).parse(1, block.data());
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, expected.text());
    }
}

}  // namespace modtest
