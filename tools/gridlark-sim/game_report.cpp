/*
 * Builds the text printed about a game by string concatenation, without changing the game.
 * playLine and dealLine join their keys in a fixed sequence; dealLine leaves the tray, cells and
 * gems to helpers that each return one finished piece. Nothing is escaped, since the values are
 * numbers, booleans, nulls and strings of colour characters.
 */
#include "tools/gridlark-sim/game_report.hpp"

namespace gridlark::sim {

namespace {

std::string_view boolText(bool value) { return value ? "true" : "false"; }

std::string trayJson(const Game& game) {
    std::string out = "[";
    for (int slot = 0; slot < kTraySlots; ++slot) {
        if (slot > 0) out += ',';
        const auto& piece = game.tray[slot];
        // An empty slot still writes an entry, so a position in the array is the slot number.
        if (!piece) {
            out += "null";
            continue;
        }
        out += '[' + std::to_string(piece->shape->id) + ',' + std::to_string(piece->color) + ']';
    }
    return out + ']';
}

std::string cellDigits(const Game& game) {
    std::string out;
    out.reserve(kCells);
    // One digit per cell holds only while c is 0..9: colour 3 gives '3'.
    for (const Cell& cell : game.cells) out += static_cast<char>('0' + cell.c);
    return out;
}

std::string gemIndices(const Game& game) {
    std::string out = "[";
    for (int i = 0; i < kCells; ++i) {
        if (!game.cells[i].gem) continue;
        // The length tells whether an index was written already, which i cannot: gems at 3 and 17
        // give [3,17].
        if (out.size() > 1) out += ',';
        out += std::to_string(i);
    }
    return out + ']';
}

}  // namespace

std::string playLine(const Game& game) {
    std::string out = "{\"score\":" + std::to_string(game.score);
    out += ",\"moves\":" + std::to_string(game.moves);
    out += ",\"lines\":" + std::to_string(game.lines);
    out += ",\"won\":";
    out += boolText(game.won());
    out += ",\"over\":";
    out += boolText(game.over);
    out += ",\"gemsLeft\":" + std::to_string(game.gemsLeft) + '}';
    return out;
}

std::string dealLine(const Game& game) {
    std::string out = "{\"tray\":" + trayJson(game);
    out += ",\"cells\":\"" + cellDigits(game) + '"';
    out += ",\"gems\":" + gemIndices(game);
    out += ",\"rng\":" + std::to_string(game.rng.state()) + '}';
    return out;
}

std::string boardPicture(const Game& game) {
    std::string out;
    for (int y = 0; y < kBoardSize; ++y) {
        for (int x = 0; x < kBoardSize; ++x) {
            const int c = game.at(x, y).c;
            out += c == 0 ? '.' : static_cast<char>('0' + c);
        }
        out += '\n';
    }
    return out;
}

}  // namespace gridlark::sim
