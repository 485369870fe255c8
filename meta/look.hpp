#pragma once
// A cosmetic look of the meta layer and the colours it is painted from.

#include <optional>
#include <string>

namespace gridlark {

struct Palette {
    std::string base;    // main colour
    std::string deep;    // dark colour
    std::string light;   // motif colour
    std::string accent;  // second motif colour
    std::string glow;    // extra particle colour
};

struct Item {
    std::string id;
    std::string slot;  // a host slot id, or "fx"
    std::string name;
    Palette palette;
    std::string motif;
    std::string style;  // "season", "night", "deluxe", "shop" or "supporter"
    std::optional<std::string> season;
    std::optional<long long> gems;
    std::optional<std::string> note;
};

}  // namespace gridlark
