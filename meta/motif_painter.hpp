#pragma once
// The one painter behind every piece of meta art: the thirteen motifs, the
// star outline they share, and the card art of a look or season. Drawing
// goes to any Surface in its current transform; unknown motif names draw
// nothing, so a look from a newer season file never breaks a card.

#include <string_view>

#include "meta/look.hpp"
#include "platform/canvas.hpp"

namespace gridlark {

// Begins a new path: the closed star of `points` tips around (x, y), 2·points
// corners alternating between radius r (the tips, the first straight up) and
// inner·r. The caller fills or strokes it.
void starPath(Surface& s, double x, double y, double r, int points = 5, double inner = 0.45);

// Whether drawMotif knows this motif name.
bool knownMotif(std::string_view motif);

// Draws `motif` centred on (x, y) with radius r in the main and second
// colours. The surface's state (transform, colours, alpha, lines) is as it
// was afterwards; an unknown name makes no call at all.
void drawMotif(Surface& s, std::string_view motif, double x, double y, double r,
               std::string_view main, std::string_view second);
void drawMotif(Surface& s, std::string_view motif, double x, double y, double r,
               std::string_view main);

// Card art of w × h: the base-to-deep gradient card, a gold frame for the
// "deluxe" and "supporter" styles, six faint motifs in the light colour and
// the motif itself in the middle. The surface's state is as it was afterwards.
void paintItem(Surface& s, double w, double h, const Palette& palette, std::string_view motif,
               std::string_view style);

}  // namespace gridlark
