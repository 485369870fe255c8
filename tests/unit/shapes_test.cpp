/*
 * Compares the shape catalogue SHAPES with a hand-written copy of it, then with rules worked out
 * from the cells themselves. Two helpers turn a shape into text, so geometry is compared as
 * strings: picture() draws the bounding box and key() lists the cells in stored order. The first
 * test walks both tables by index, so order matters as much as content. The second rebuilds box,
 * mask, group counts and total weight from the entries.
 */
#include "game/rules/shapes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace gridlark {
namespace {

// Searches the points for each square of the w by h box, so a cell outside the box would not show,
// nor would the order of the cells. Cells (0,0), (1,0) and (0,1) give "##/#.".
std::string picture(const Shape& s) {
    std::string out;
    for (int y = 0; y < s.h; ++y) {
        if (y) out += '/';
        for (int x = 0; x < s.w; ++x) {
            bool on = false;
            for (const Point& p : s.points()) on = on || (p.x == x && p.y == y);
            out += on ? '#' : '.';
        }
    }
    return out;
}

std::string key(const Shape& s) {
    std::string out;
    for (const Point& p : s.points()) {
        if (!out.empty()) out += ';';
        out += std::to_string(p.x) + ',' + std::to_string(p.y);
    }
    return out;
}

struct Entry {
    const char* group;
    const char* picture;
    double weight;
};

// The catalogue in order, as pictures (rows top to bottom, '/' between rows).
const Entry kCatalogue[kShapeCount] = {
    {"dot", "#", 3},          {"two", "##", 3},          {"two", "#/#", 3},
    {"three", "###", 3},      {"three", "#/#/#", 3},     {"four", "####", 2},
    {"four", "#/#/#/#", 2},   {"five", "#####", 1.25},   {"five", "#/#/#/#/#", 1.25},
    {"sq2", "##/##", 6},      {"sq3", "###/###/###", 1.6}, {"rect", "###/###", 1.2},
    {"rect", "##/##/##", 1.2}, {"corner", "##/#.", 1.5}, {"corner", "##/.#", 1.5},
    {"corner", ".#/##", 1.5}, {"corner", "#./##", 1.5},  {"bigL", "###/#../#..", 0.6},
    {"bigL", "###/..#/..#", 0.6}, {"bigL", "..#/..#/###", 0.6}, {"bigL", "#../#../###", 0.6},
    {"L", "#./#./##", 0.5},   {"L", ".#/.#/##", 0.5},    {"L", "###/#..", 0.5},
    {"L", "###/..#", 0.5},    {"L", "##/.#/.#", 0.5},    {"L", "##/#./#.", 0.5},
    {"L", "..#/###", 0.5},    {"L", "#../###", 0.5},     {"T", "###/.#.", 0.875},
    {"T", ".#/##/.#", 0.875}, {"T", ".#./###", 0.875},   {"T", "#./##/#.", 0.875},
    {"S", ".##/##.", 0.625},  {"S", "##./.##", 0.625},   {"S", "#./##/.#", 0.625},
    {"S", ".#/##/#.", 0.625},
};

TEST(Shapes, CatalogueMatchesTheTableEntryForEntry) {
    for (int i = 0; i < kShapeCount; ++i) {
        const Shape& s = SHAPES[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.id, i);
        EXPECT_EQ(s.group, kCatalogue[i].group);
        EXPECT_EQ(picture(s), kCatalogue[i].picture);
        EXPECT_DOUBLE_EQ(s.weight, kCatalogue[i].weight);
    }
    // The picture cannot show the order of the cells, so one entry is pinned by key() as well.
    EXPECT_EQ(key(SHAPES[9]), "0,0;1,0;0,1;1,1");
}

TEST(Shapes, EntriesAreNormalisedDistinctAndConsistent) {
    std::set<std::string> keys;
    std::map<std::string_view, int> perGroup;
    double total = 0;
    for (const Shape& s : SHAPES) {
        int minX = 9, minY = 9, maxX = 0, maxY = 0;
        std::uint64_t mask = 0;
        for (int j = 0; j < s.count; ++j) {
            const Point p = s.cells[j];
            minX = std::min(minX, p.x), minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
            // Bit y * 8 + x stands for a cell: (1,1) is bit 9. The one is 64 bits wide because the
            // upright five reaches (0,4), which is bit 32.
            mask |= std::uint64_t{1} << (p.y * 8 + p.x);
            if (j > 0) {  // listed row by row
                const Point q = s.cells[j - 1];
                EXPECT_TRUE(q.y < p.y || (q.y == p.y && q.x < p.x)) << s.id;
            }
        }
        EXPECT_EQ(minX, 0);
        EXPECT_EQ(minY, 0);
        EXPECT_EQ(s.w, maxX + 1);
        EXPECT_EQ(s.h, maxY + 1);
        EXPECT_EQ(s.mask, mask);
        // Equal keys mean equal shapes here because the row-by-row order was checked above; the
        // same cells in another order would give another key.
        EXPECT_TRUE(keys.insert(key(s)).second) << "duplicate orientation " << s.id;
        ++perGroup[s.group];
        total += s.weight;
        EXPECT_EQ(s.count >= 6, s.id >= 10 && s.id <= 12) << s.id;
    }
    // The tolerance is needed because weights such as 1.6 and 0.6 have no exact binary form.
    EXPECT_NEAR(total, 49.9, 1e-9);
    const std::map<std::string_view, int> expected{
        {"dot", 1}, {"two", 2}, {"three", 2}, {"four", 2}, {"five", 2}, {"sq2", 1}, {"sq3", 1},
        {"rect", 2}, {"corner", 4}, {"bigL", 4}, {"L", 8}, {"T", 4}, {"S", 4}};
    EXPECT_EQ(perGroup, expected);
    EXPECT_EQ(SHAPES[10].count, 9);
    EXPECT_EQ(SHAPES[7].w, 5);
    EXPECT_EQ(SHAPES[8].h, 5);
}

}  // namespace
}  // namespace gridlark
