#pragma once
// The block catalogue: 37 fixed orientations built from 13 groups.
//
// A shape's id is its position in SHAPES and is what a stored run keeps for
// each tray piece, so the order is part of the save format. The catalogue is
// expanded from the groups at compile time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace gridlark {

struct Point {
    int x = 0;
    int y = 0;
    constexpr bool operator==(const Point&) const = default;
};

struct Shape {
    int id = 0;
    std::array<Point, 9> cells{};  // row by row (y, then x); the first `count` are used
    int count = 0;
    int w = 0;
    int h = 0;
    double weight = 0;
    std::string_view group;
    std::uint64_t mask = 0;  // the cells as board bits (bit y*8+x) at corner (0, 0)

    constexpr std::span<const Point> points() const {
        return {cells.data(), static_cast<std::size_t>(count)};
    }
};

inline constexpr int kShapeCount = 37;

namespace detail {

enum class Expand { Single, Turned, Mirrored };

struct Group {
    std::string_view name;
    std::array<Point, 9> base;
    int count;
    Expand expand;
    double weight;
};

struct Cells {
    std::array<Point, 9> p{};
    int n = 0;
    constexpr bool operator==(const Cells& o) const {
        return n == o.n && std::equal(p.begin(), p.begin() + n, o.p.begin());
    }
};

// Shift so the smallest x and y are 0, then order by y, then x.
constexpr Cells normalise(Cells c) {
    int mx = c.p[0].x, my = c.p[0].y;
    for (int i = 1; i < c.n; ++i) {
        mx = std::min(mx, c.p[i].x);
        my = std::min(my, c.p[i].y);
    }
    for (int i = 0; i < c.n; ++i) c.p[i] = {c.p[i].x - mx, c.p[i].y - my};
    std::sort(c.p.begin(), c.p.begin() + c.n, [](Point a, Point b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return c;
}

constexpr Cells turn(Cells c) {
    for (int i = 0; i < c.n; ++i) c.p[i] = {-c.p[i].y, c.p[i].x};
    return normalise(c);
}

constexpr Cells mirror(Cells c) {
    for (int i = 0; i < c.n; ++i) c.p[i] = {-c.p[i].x, c.p[i].y};
    return normalise(c);
}

inline constexpr std::array<Group, 13> kGroups{{
    {"dot", {{{0, 0}}}, 1, Expand::Single, 3},
    {"two", {{{0, 0}, {1, 0}}}, 2, Expand::Turned, 6},
    {"three", {{{0, 0}, {1, 0}, {2, 0}}}, 3, Expand::Turned, 6},
    {"four", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}, 4, Expand::Turned, 4},
    {"five", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}}, 5, Expand::Turned, 2.5},
    {"sq2", {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}, 4, Expand::Single, 6},
    {"sq3", {{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}}, 9,
     Expand::Single, 1.6},
    {"rect", {{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}}, 6, Expand::Turned, 2.4},
    {"corner", {{{0, 0}, {1, 0}, {0, 1}}}, 3, Expand::Turned, 6},
    {"bigL", {{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}}}, 5, Expand::Turned, 2.4},
    {"L", {{{0, 0}, {0, 1}, {0, 2}, {1, 2}}}, 4, Expand::Mirrored, 4},
    {"T", {{{0, 0}, {1, 0}, {2, 0}, {1, 1}}}, 4, Expand::Turned, 3.5},
    {"S", {{{1, 0}, {2, 0}, {0, 1}, {1, 1}}}, 4, Expand::Mirrored, 2.5},
}};

constexpr std::array<Shape, kShapeCount> buildShapes() {
    std::array<Shape, kShapeCount> out{};
    int next = 0;
    for (const Group& g : kGroups) {
        // Orientations in order of first recording; a repeated key changes nothing.
        std::array<Cells, 8> found{};
        int nFound = 0;
        auto record = [&](const Cells& c) {
            for (int i = 0; i < nFound; ++i)
                if (found[i] == c) return;
            found[nFound++] = c;
        };
        Cells r = normalise(Cells{g.base, g.count});
        if (g.expand == Expand::Single) {
            record(r);
        } else {
            for (int k = 0; k < 4; ++k) {
                record(r);
                if (g.expand == Expand::Mirrored) record(mirror(r));
                r = turn(r);
            }
        }
        for (int i = 0; i < nFound; ++i) {
            Shape& s = out[next];
            s.id = next++;
            s.count = found[i].n;
            s.cells = found[i].p;
            for (int j = 0; j < s.count; ++j) {
                s.w = std::max(s.w, s.cells[j].x + 1);
                s.h = std::max(s.h, s.cells[j].y + 1);
                s.mask |= std::uint64_t{1} << (s.cells[j].y * 8 + s.cells[j].x);
            }
            s.weight = g.weight / nFound;
            s.group = g.name;
        }
    }
    return out;
}

}  // namespace detail

// The catalogue, indexed by id.
inline constexpr std::array<Shape, kShapeCount> SHAPES = detail::buildShapes();

}  // namespace gridlark
