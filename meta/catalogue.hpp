#pragma once
// The looks catalogue, built at run time from the host's slots and the season
// list: per season a season, night and deluxe look for each slot plus a season
// and a golden effect; then the shop looks and the supporter looks. Deluxe and
// supporter looks belong to every player from the start.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_fields.hpp"
#include "meta/look.hpp"
#include "meta/meta_layer.hpp"
#include "meta/meta_store.hpp"
#include "meta/season_calendar.hpp"

namespace gridlark {

// A look of the shop that belongs to no season.
struct ShopLook {
    std::string id;
    std::string name;
    Palette palette;
    std::string motif;
    std::int64_t gems = 0;
};

// The supporter looks' colours.
extern const Palette GOLD;
// aurora, candy, midnight, ember, in this order.
extern const std::vector<ShopLook> SHOP_LOOKS;

inline constexpr std::int64_t kSeasonLookGems = 350;  // season and night looks
inline constexpr std::int64_t kSeasonFxGems = 250;    // a season's effect

// The dark variant of a season palette.
Palette nightPalette(const Palette& p);

// The whole catalogue in its fixed order (83 looks for this game's two slots
// and the built-in seasons).
std::vector<Item> buildItems(const std::vector<LookSlot>& slots,
                             const std::vector<Season>& seasons);

// Adds every deluxe and supporter look of `items` that the store does not own
// yet, saving once when it added any; true when it did.
bool grantStarterLooks(MetaStore& store, const std::vector<Item>& items);

// A look as a plain record: every field, absent optional fields left out.
Json itemJson(const Item& item);

}  // namespace gridlark
