// The looks catalogue: order, names, palettes, prices and notes of the 83
// looks of this game, a single-slot host, and the looks owned from the start.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "meta/catalogue.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_storage.hpp"

namespace gridlark {
namespace {

// Checks what buildItems makes from a list of slots and a list of seasons, then what
// grantStarterLooks adds to a store from those items. The tests that use the game's full catalogue
// rebuild it through catalogue() and look rows up by id, so they share no mutable state. Sizes
// follow from the inputs: a season yields three looks per slot plus two effects, and the shop and
// supporter looks come after the seasons. In a slot entry, the first string ends up in the look
// ids and the third in the look names, as in "winter-blocks" and "Winter block set".
const std::vector<LookSlot> kSlots = {{"board", "Boards", "board"},
                                      {"blocks", "Block colors", "block set"}};

std::vector<Item> catalogue() { return buildItems(kSlots, BUILTIN_SEASONS.seasons); }

// Returns a reference into items, so the vector must outlive the result; callers keep it in a
// local variable. The first match wins, so a duplicate id would go unnoticed here.
const Item& find(const std::vector<Item>& items, std::string_view id) {
    for (const Item& item : items)
        if (item.id == id) return item;
    // This records a failure without stopping the test, so a reference still has to be returned.
    // The empty item is static because a plain local would be gone after the return.
    ADD_FAILURE() << "no look " << id;
    static const Item none;
    return none;
}

// The colours must be listed as base, deep, light, accent, glow. Comparing whole vectors also
// fails when a list does not have exactly five entries.
void expectPalette(const Palette& p, std::vector<std::string> colours) {
    EXPECT_EQ((std::vector<std::string>{p.base, p.deep, p.light, p.accent, p.glow}), colours);
}

TEST(Catalogue, HoldsEightyThreeLooksInOrder) {
    const auto items = catalogue();
    // This has to be an ASSERT: the iterator arithmetic below reaches past index 72 and would be
    // undefined on a shorter list.
    ASSERT_EQ(items.size(), 83u);
    std::vector<std::string> ids;
    std::set<std::string> unique;
    for (const Item& item : items) {
        ids.push_back(item.id);
        unique.insert(item.id);
    }
    // A repeated id would leave the set smaller than the vector.
    EXPECT_EQ(unique.size(), 83u);
    const std::vector<std::string> seasons = {"winter",    "spring",  "summer", "autumn", "newyear",
                                              "halloween", "ramadan", "eid",    "eidadha"};
    for (std::size_t s = 0; s < seasons.size(); ++s) {
        const std::string& id = seasons[s];
        SCOPED_TRACE(id);
        // Season s takes the ids from s * 8 up to, but not including, s * 8 + 8. For "newyear", s
        // is 4 and the range is 32 to 39. Two slots with three looks each, plus two effects, make
        // the 8.
        const std::vector<std::string> block(ids.begin() + static_cast<long>(s * 8),
                                             ids.begin() + static_cast<long>(s * 8 + 8));
        EXPECT_EQ(block, (std::vector<std::string>{id + "-board", id + "-board-night",
                                                   id + "-board-deluxe", id + "-blocks",
                                                   id + "-blocks-night", id + "-blocks-deluxe",
                                                   "fx-" + id, "fx-" + id + "-gold"}));
    }
    // Nine seasons of 8 fill indexes 0 to 71, which leaves 11 looks for the tail.
    const std::vector<std::string> tail(ids.begin() + 72, ids.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"aurora-board", "aurora-blocks", "candy-board",
                                              "candy-blocks", "midnight-board", "midnight-blocks",
                                              "ember-board", "ember-blocks", "supporter-board",
                                              "supporter-blocks", "fx-supporter"}));
}

TEST(Catalogue, WinterLooksOfThisGame) {
    const auto items = catalogue();
    const std::vector<std::string> winter = {"#5b8fd6", "#1c2f5c", "#e8f4ff", "#9fd8ff", "#ffffff"};
    // Night moves the winter colours along: the old deep becomes base, the old base becomes light,
    // and deep turns into a fixed near-black. Accent and glow stay.
    const std::vector<std::string> night = {"#1c2f5c", "#05060c", "#5b8fd6", "#9fd8ff", "#ffffff"};
    // Deluxe differs from the winter palette only in its accent; the golden effect below changes
    // the base as well.
    const std::vector<std::string> deluxe = {"#5b8fd6", "#1c2f5c", "#e8f4ff", "#ffe48a", "#ffffff"};
    const std::vector<std::string> golden = {"#e0a225", "#1c2f5c", "#e8f4ff", "#ffe48a", "#ffffff"};
    const struct {
        const char* id;
        const char* slot;
        const char* name;
        std::vector<std::string> palette;
        const char* style;
        std::optional<std::int64_t> gems;
        std::optional<std::string> note;
    } rows[] = {
        {"winter-board", "board", "Winter board", winter, "season", 350, "Winter reward"},
        {"winter-board-night", "board", "Winter night board", night, "night", 350, "Winter reward"},
        {"winter-board-deluxe", "board", "Winter deluxe board", deluxe, "deluxe", std::nullopt,
         std::nullopt},
        {"winter-blocks", "blocks", "Winter block set", winter, "season", 350, "Winter reward"},
        {"winter-blocks-night", "blocks", "Winter night block set", night, "night", 350,
         "Winter reward"},
        {"winter-blocks-deluxe", "blocks", "Winter deluxe block set", deluxe, "deluxe",
         std::nullopt, std::nullopt},
        {"fx-winter", "fx", "Winter effect", winter, "season", 250,
         "Keep this season's effect all year"},
        {"fx-winter-gold", "fx", "Golden winter effect", golden, "deluxe", std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const Item& item = find(items, row.id);
        EXPECT_EQ(item.slot, row.slot);
        EXPECT_EQ(item.name, row.name);
        expectPalette(item.palette, row.palette);
        EXPECT_EQ(item.motif, "snowflake");
        EXPECT_EQ(item.style, row.style);
        EXPECT_EQ(item.season, "winter");
        // Optionals are compared here, so a row with std::nullopt demands that no price is set; a
        // price of 0 would fail.
        EXPECT_EQ(item.gems, row.gems);
        EXPECT_EQ(item.note, row.note);
    }
    // The golden name is built from the season's display name, not its id: "eid" gives "eid
    // al-fitr". The note further down keeps the capitals.
    EXPECT_EQ(find(items, "fx-eid-gold").name, "Golden eid al-fitr effect");
    EXPECT_EQ(find(items, "fx-newyear-gold").name, "Golden new year effect");
    EXPECT_EQ(find(items, "eid-blocks-night").note, "Eid al-Fitr reward");
}

TEST(Catalogue, ShopAndSupporterLooks) {
    const auto items = catalogue();
    const struct {
        const char* id;
        const char* slot;
        const char* name;
        std::vector<std::string> palette;
        const char* motif;
        const char* style;
        std::optional<std::int64_t> gems;
    } rows[] = {
        {"aurora-board",
         "board",
         "Aurora board",
         {"#3ad1b0", "#0e2a3a", "#e6fff8", "#8a7dff", "#b8fff0"},
         "star",
         "shop",
         300},
        {"aurora-blocks",
         "blocks",
         "Aurora block set",
         {"#3ad1b0", "#0e2a3a", "#e6fff8", "#8a7dff", "#b8fff0"},
         "star",
         "shop",
         300},
        {"candy-board",
         "board",
         "Candy board",
         {"#ff8fc8", "#4a1f3e", "#fff0f8", "#7fd7ff", "#ffe0f2"},
         "heart",
         "shop",
         300},
        {"midnight-blocks",
         "blocks",
         "Midnight block set",
         {"#4a5bd6", "#0a0e26", "#e6e9ff", "#c9a8ff", "#9fb0ff"},
         "crescent",
         "shop",
         400},
        {"ember-board",
         "board",
         "Ember board",
         {"#ff5a3c", "#2a0c06", "#ffe6dc", "#ffc23c", "#ff9a6b"},
         "sun",
         "shop",
         400},
        {"supporter-board",
         "board",
         "Supporter board",
         {"#e0a225", "#3a2606", "#fff4d6", "#ffe48a", "#fff1b8"},
         "star",
         "supporter",
         std::nullopt},
        {"supporter-blocks",
         "blocks",
         "Supporter block set",
         {"#e0a225", "#3a2606", "#fff4d6", "#ffe48a", "#fff1b8"},
         "star",
         "supporter",
         std::nullopt},
        {"fx-supporter",
         "fx",
         "Supporter sparkle",
         {"#e0a225", "#3a2606", "#fff4d6", "#ffe48a", "#fff1b8"},
         "star",
         "supporter",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const Item& item = find(items, row.id);
        EXPECT_EQ(item.slot, row.slot);
        EXPECT_EQ(item.name, row.name);
        expectPalette(item.palette, row.palette);
        EXPECT_EQ(item.motif, row.motif);
        EXPECT_EQ(item.style, row.style);
        // These looks belong to no season, so the field must be unset rather than merely different
        // from a season's id.
        EXPECT_FALSE(item.season);
        EXPECT_EQ(item.gems, row.gems);
        EXPECT_FALSE(item.note);
    }
}

TEST(Catalogue, GoldenEffectNamesInLowerCase) {
    // Names are given as bytes, because lowering changes them in several ways: C3 84 becomes C3
    // A4, C5 8C becomes C5 8D, and CE A9 becomes CF 89, where the first byte changes too. C3 97
    // must stay as it is although its neighbour C3 96 is lowered. A lone FF byte passes through,
    // and the X after it is still lowered. The literals are split before "BON" and "bon" because B
    // and b are hex digits and would otherwise be read as part of the escape.
    const struct {
        const char* name;
        const char* golden;
    } rows[] = {
        {"New Year", "Golden new year effect"},
        {"\xC5\x8C"
         "BON \xC3\x84\xC3\x96 \xC3\x97",
         "Golden \xC5\x8D"
         "bon \xC3\xA4\xC3\xB6 \xC3\x97 effect"},
        {"\xCE\xA9\xCE\x9C \xD0\x94\xD0\x81 \xC5\xB9\xC5\xB8",
         "Golden \xCF\x89\xCE\xBC \xD0\xB4\xD1\x91 \xC5\xBA\xC3\xBF effect"},
        {"\xE6\x98\xA5 \xFF X", "Golden \xE6\x98\xA5 \xFF x effect"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.golden);
        Season s;
        s.id = "s";
        s.name = row.name;
        // Without slots a season yields just its two effects, so index 0 is the plain effect and
        // index 1 the golden one.
        const auto items = buildItems({}, {s});
        EXPECT_EQ(items[1].name, row.golden);
    }
}

TEST(Catalogue, NightPalette) {
    expectPalette(nightPalette(BUILTIN_SEASONS.seasons[0].palette),
                  {"#1c2f5c", "#05060c", "#5b8fd6", "#9fd8ff", "#ffffff"});
}

TEST(Catalogue, SingleSlotHost) {
    const auto items = buildItems({{"deck", "Decks", "deck"}}, BUILTIN_SEASONS.seasons);
    // With one slot a season has 3 + 2 = 5 looks. The four shop themes add one look each, and the
    // supporter adds a slot look and an effect: 45 + 4 + 2 = 51.
    ASSERT_EQ(items.size(), 9u * 5 + 4 + 2);
    std::vector<std::string> first;
    for (std::size_t i = 0; i < 5; ++i) first.push_back(items[i].id);
    EXPECT_EQ(first,
              (std::vector<std::string>{"winter-deck", "winter-deck-night", "winter-deck-deluxe",
                                        "fx-winter", "fx-winter-gold"}));
    EXPECT_EQ(items[items.size() - 2].id, "supporter-deck");
    EXPECT_EQ(items.back().id, "fx-supporter");
    // The supporter effect depends on neither slots nor seasons, so it remains when both lists are
    // empty.
    EXPECT_EQ(buildItems({}, {}).size(), 1u);
}

TEST(Catalogue, PlainRecords) {
    const auto items = catalogue();
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(
        itemJson(find(items, "winter-board")).dump(),
        R"({"id":"winter-board","slot":"board","name":"Winter board",)"
        R"("palette":{"base":"#5b8fd6","deep":"#1c2f5c","light":"#e8f4ff","accent":"#9fd8ff","glow":"#ffffff"},)"
        R"("motif":"snowflake","style":"season","season":"winter","gems":350,"note":"Winter reward"})");
    const Json supporter = itemJson(find(items, "fx-supporter"));
    // Unset fields must be left out altogether; contains would also be true for a key holding
    // null.
    EXPECT_FALSE(supporter.contains("season"));
    EXPECT_FALSE(supporter.contains("gems"));
    EXPECT_FALSE(supporter.contains("note"));
}

TEST(Catalogue, DeluxeAndSupporterLooksAreOwnedFromTheStart) {
    FakeStorage storage;
    FakeClock clock;
    MetaStore store(storage, clock, "gridlark");
    store.give(Reward::look("aurora-board"));
    store.give(Reward::look("winter-board-deluxe"));
    // Read after the two gifts, so that the later checks count only the writes made by
    // grantStarterLooks.
    const int before = storage.writes();

    EXPECT_TRUE(grantStarterLooks(store, catalogue()));
    // All the new looks together cost a single write.
    EXPECT_EQ(storage.writes(), before + 1);
    const auto inv = store.inv();
    // Two looks were there already, then come 9 × 2 deluxe looks, 9 golden effects and 3 supporter
    // looks. One is subtracted because winter-board-deluxe was already owned and must not appear
    // twice, which makes 31.
    EXPECT_EQ(inv.size(), 2u + 18 + 9 + 3 - 1);
    EXPECT_EQ(inv[0], "aurora-board");
    EXPECT_EQ(inv[1], "winter-board-deluxe");
    int deluxe = 0, golden = 0, supporter = 0;
    for (const std::string& id : inv) {
        deluxe += id.ends_with("-deluxe");
        golden += id.ends_with("-gold");
        // The effect needs its own test, since "fx-supporter" does not start with "supporter-".
        supporter += id.starts_with("supporter-") || id == "fx-supporter";
    }
    EXPECT_EQ(deluxe, 18);
    EXPECT_EQ(golden, 9);
    EXPECT_EQ(supporter, 3);

    // Nothing new: no save.
    EXPECT_FALSE(grantStarterLooks(store, catalogue()));
    EXPECT_EQ(storage.writes(), before + 1);

    // A downloaded file with a tenth season brings its three deluxe looks.
    Json file = BUILTIN_SEASONS.json;
    file["updated"] = "2027-06-01";
    // The palette gives only a base colour and there is no "particles" entry, yet the file must
    // still be accepted.
    file["seasons"].push_back(
        Json{{"id", "diwali"},
             {"name", "Diwali"},
             {"kind", "event"},
             {"dates", Json::array({Json::array({"2027-10-29", "2027-11-03"})})},
             {"motif", "lantern"},
             {"palette", {{"base", "#ff9f1c"}}}});
    auto tenth = newerSeasonFile(file.dump(), BUILTIN_SEASONS);
    ASSERT_TRUE(tenth);
    const auto items = buildItems(kSlots, tenth->seasons);
    // The tenth season adds its 8 looks: 83 + 8 = 91.
    EXPECT_EQ(items.size(), 91u);
    EXPECT_TRUE(grantStarterLooks(store, items));
    // inv was read before this second grant, so its 31 ids plus the three new ones make 34.
    EXPECT_EQ(store.inv().size(), inv.size() + 3);
    EXPECT_TRUE(store.owns("diwali-board-deluxe"));
    EXPECT_TRUE(store.owns("diwali-blocks-deluxe"));
    EXPECT_TRUE(store.owns("fx-diwali-gold"));
    // The plain seasonal look is not a starter look and stays unowned.
    EXPECT_FALSE(store.owns("diwali-board"));
}

}  // namespace
}  // namespace gridlark
