// Where a device's register transfers land: its book and page. The codec
// takes a block byte by byte, so a byte written through register 0 selects
// the page for the bytes after it, and one through register 127 of page 0
// the book. The link follows its writes with it, and so does a script run
// (its place moves only by its own writes, so no other writer between two
// lines, and no refused transfer, can move a later line). Header only: the
// link and the interpreter both use it, and neither reaches into the other.
#pragma once

#include <algorithm>
#include <cstdint>

struct ScriptPlace {
  bool placed = false;
  bool paged = false;
  bool booked = false;
  int book = 0;
  int page = 0;
  enum : int { kMovedPage = 1, kMovedBook = 2 };

  // Whether a block of `count` bytes from `reg` passes a select register of
  // this place (register 0, or register 127 of page 0 of a device with books).
  bool Selects(int reg, int count) const {
    if (!paged || count <= 0) return false;
    if (reg <= 0 && reg + count > 0) return true;
    return booked && reg + count > 127 && reg <= 127;
  }

  // Follows a write of `count` bytes from `reg`, made or refused: the run
  // named it. Says which of the two it wrote.
  int Follow(int reg, const uint8_t* data, int count) {
    int moved = 0;
    if (!data || !Selects(reg, count)) return moved;
    // Bytes beyond register 127 reach no register of the page.
    for (int r = std::max(reg, 0); r < reg + count && r < 128; ++r) {
      if (r == 0) {
        page = data[r - reg];
        moved |= kMovedPage;
      } else if (r == 127 && booked && page == 0) {
        book = data[r - reg];
        moved |= kMovedBook;
      }
    }
    return moved;
  }
};
