/*
 * Crosses the slots and seasons it is given with the fixed palettes below into one flat list of
 * items, the shape the store and the page work from. buildItems drives this, and each entry passes
 * through look(), so ids, names and styles are put together here alone. The style string decides
 * what happens later: grantStarterLooks picks its free looks by it. Nothing is kept between calls,
 * so a changed season list needs a new buildItems call, then a new grant.
 */
#include "meta/catalogue.hpp"

namespace gridlark {

// The colours are positional and must follow the order of Palette's fields, here and in
// SHOP_LOOKS.
const Palette GOLD{"#e0a225", "#3a2606", "#fff4d6", "#ffe48a", "#fff1b8"};

const std::vector<ShopLook> SHOP_LOOKS = {
    {"aurora", "Aurora", {"#3ad1b0", "#0e2a3a", "#e6fff8", "#8a7dff", "#b8fff0"}, "star", 300},
    {"candy", "Candy", {"#ff8fc8", "#4a1f3e", "#fff0f8", "#7fd7ff", "#ffe0f2"}, "heart", 300},
    {"midnight",
     "Midnight",
     {"#4a5bd6", "#0a0e26", "#e6e9ff", "#c9a8ff", "#9fb0ff"},
     "crescent",
     400},
    {"ember", "Ember", {"#ff5a3c", "#2a0c06", "#ffe6dc", "#ffc23c", "#ff9a6b"}, "sun", 400},
};

namespace {

// fx_motion.cpp has its own kGoldAccent with another value, so the two are not interchangeable.
constexpr const char* kGoldAccent = "#ffe48a";
constexpr const char* kGoldBase = "#e0a225";

// The lower-case form of a code point for the scripts season names are likely
// written in (Latin, Greek, Cyrillic); others stay as they are.
char32_t lowerCodePoint(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    // Without the exclusions the pair rule would move 0x130, 0x149 and 0x17F to the unrelated next
    // code point.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // This capital's partner lies outside the block, so it must be caught before the pair
        // rule.
        if (c == 0x178) return 0xFF;
        // Pairs start on even code points below U+0138 and from U+014A to U+0177, on odd ones
        // between.
        const bool evenPairs = c < 0x138 || (c >= 0x14A && c <= 0x177);
        // 0x160 is even in an even-pair range and becomes 0x161, which itself stays; 0x139 is odd
        // between those ranges and becomes 0x13A.
        return (c % 2 == 0) == evenPairs ? c + 1 : c;
    }
    if ((c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// Lower case as the page's text functions make it, for the scripts above; bytes
// that are not UTF-8 pass unchanged.
std::string lowerCase(const std::string& text) {
    std::string out;
    // Every branch writes as many bytes as it reads, so the input's size is exact.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(lowerCodePoint(b0));
            ++i;
            continue;
        }
        // Two-byte sequences hold every code point lowered here.
        if ((b0 & 0xE0) == 0xC0 && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            const char32_t c =
                ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            // Bytes C3 89 give 0xC9, lowered to 0xE9 and written as C3 A9. A value below 0x80 is
            // an overlong form, not valid UTF-8, so it is written back as it came.
            const char32_t lower = c >= 0x80 ? lowerCodePoint(c) : c;
            out += static_cast<char>(0xC0 | (lower >> 6));
            out += static_cast<char>(0x80 | (lower & 0x3F));
            i += 2;
            continue;
        }
        // Longer sequences are copied byte by byte; their continuation bytes match neither branch
        // above, so they come through whole.
        out += text[i++];
    }
    return out;
}

Item look(std::string id, std::string slot, std::string name, Palette palette, std::string motif,
          std::string style, std::optional<std::string> season, std::optional<std::int64_t> gems,
          std::optional<std::string> note) {
    // Named fields, so a field added to Item later keeps its default here.
    Item item;
    item.id = std::move(id);
    item.slot = std::move(slot);
    item.name = std::move(name);
    item.palette = std::move(palette);
    item.motif = std::move(motif);
    item.style = std::move(style);
    item.season = std::move(season);
    item.gems = gems;
    item.note = std::move(note);
    return item;
}

void addSeasonLooks(std::vector<Item>& out, const std::vector<LookSlot>& slots, const Season& s) {
    const std::string reward = s.name + " reward";
    for (const LookSlot& l : slots) {
        // Ownership is recorded by id, so joining the parts differently would make looks a store
        // already holds count as new.
        const std::string id = s.id + "-" + l.id;
        out.push_back(look(id, l.id, s.name + " " + l.one, s.palette, s.motif, "season", s.id,
                           kSeasonLookGems, reward));
        out.push_back(look(id + "-night", l.id, s.name + " night " + l.one, nightPalette(s.palette),
                           s.motif, "night", s.id, kSeasonLookGems, reward));
        // A deluxe look carries no price, as players get it through grantStarterLooks.
        Palette deluxe = s.palette;
        deluxe.accent = kGoldAccent;
        out.push_back(look(id + "-deluxe", l.id, s.name + " deluxe " + l.one, deluxe, s.motif,
                           "deluxe", s.id, std::nullopt, std::nullopt));
    }
    out.push_back(look("fx-" + s.id, "fx", s.name + " effect", s.palette, s.motif, "season", s.id,
                       kSeasonFxGems, "Keep this season's effect all year"));
    Palette golden = s.palette;
    golden.base = kGoldBase;
    golden.accent = kGoldAccent;
    // The season's name falls mid-phrase here, hence the lower case.
    out.push_back(look("fx-" + s.id + "-gold", "fx", "Golden " + lowerCase(s.name) + " effect",
                       golden, s.motif, "deluxe", s.id, std::nullopt, std::nullopt));
}

}  // namespace

Palette nightPalette(const Palette& p) {
    // The season's deep colour moves to first place and its base to third, with a near-black
    // between them.
    return Palette{p.deep, "#05060c", p.base, p.accent, p.glow};
}

std::vector<Item> buildItems(const std::vector<LookSlot>& slots,
                             const std::vector<Season>& seasons) {
    std::vector<Item> out;
    // The exact total: nine seasons and two slots give 9 × 8 + 4 × 2 + 2 + 1 = 83. A wrong figure
    // would only cost a reallocation or some spare room.
    out.reserve(seasons.size() * (3 * slots.size() + 2) + SHOP_LOOKS.size() * slots.size() +
                slots.size() + 1);
    for (const Season& s : seasons) addSeasonLooks(out, slots, s);
    for (const ShopLook& p : SHOP_LOOKS)
        for (const LookSlot& l : slots)
            out.push_back(look(p.id + "-" + l.id, l.id, p.name + " " + l.one, p.palette, p.motif,
                               "shop", std::nullopt, p.gems, std::nullopt));
    for (const LookSlot& l : slots)
        out.push_back(look("supporter-" + l.id, l.id, "Supporter " + l.one, GOLD, "star",
                           "supporter", std::nullopt, std::nullopt, std::nullopt));
    out.push_back(look("fx-supporter", "fx", "Supporter sparkle", GOLD, "star", "supporter",
                       std::nullopt, std::nullopt, std::nullopt));
    return out;
}

bool grantStarterLooks(MetaStore& store, const std::vector<Item>& items) {
    bool added = false;
    for (const Item& item : items)
        if (item.style == "deluxe" || item.style == "supporter")
            added = store.own(item.id) || added;
    if (added) store.save();
    return added;
}

Json itemJson(const Item& item) {
    auto palette = [](const Palette& p) {
        return Json{{"base", p.base},
                    {"deep", p.deep},
                    {"light", p.light},
                    {"accent", p.accent},
                    {"glow", p.glow}};
    };
    Json out{{"id", item.id},       {"slot", item.slot},
             {"name", item.name},   {"palette", palette(item.palette)},
             {"motif", item.motif}, {"style", item.style}};
    if (item.season) out["season"] = *item.season;
    // This tests for presence, not value, so a price of 0 would still be written.
    if (item.gems) out["gems"] = *item.gems;
    if (item.note) out["note"] = *item.note;
    return out;
}

}  // namespace gridlark
