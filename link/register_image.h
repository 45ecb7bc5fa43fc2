// The register images of one board link, and what the board is known to
// hold. One rule for every writer (widgets, the inspector, scripts and typed
// lines, the plug-in on any thread, register-window blocks, refresh passes):
//   - what the board holds changes only when the board took a write or gave
//     a read (the link notes it here, under its locks, as it happens);
//   - the image takes what the board holds, page by page, on the thread that
//     owns it; a write the board refused, whole or in part, therefore leaves
//     the image as the board is;
//   - a board that comes back or is replaced holds nothing known until it is
//     read again; the pages the image held are read before any write.
// Without a board (a simulated window) every write counts as taken: the
// image is all there is.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "link/register_place.h"

class TRegisterImage {
 public:
  static constexpr int kSlots = 16;
  static constexpr unsigned kPageBytes = 128;
  static constexpr unsigned kBookBytes = 0x8000;

  struct Page {
    int slot;
    unsigned book, page;
  };

  TRegisterImage();
  ~TRegisterImage();
  TRegisterImage(const TRegisterImage&) = delete;
  TRegisterImage& operator=(const TRegisterImage&) = delete;

  // A zeroed image of `size` bytes (a whole number of pages) for `slot`.
  void Allocate(int slot, unsigned size);
  uint8_t* Image(int slot) { return images_[slot]; }
  unsigned Size(int slot) const { return sizes_[slot]; }
  // The byte of (book, page, reg) in the slot's image; null outside it.
  uint8_t* Byte(int slot, unsigned book, unsigned page, unsigned reg);
  // Whether `bytes` lie in the slot's image at (book, page, reg).
  bool Contains(int slot, const uint8_t* bytes, unsigned book, unsigned page, unsigned reg) const;

  // What the board of `linkSlot` takes and gives is noted on the image of
  // `imageSlot` ("Use SPI on EVM" reaches the codec through address 0); -1 ends it.
  void SetAlias(int linkSlot, int imageSlot);
  int NoteSlot(int linkSlot) const;

  // ---- the board's side (the link, under its locks, as transfers happen)
  // The board took `count` bytes at `place` (book, page as the block starts;
  // a select inside the block moves the bytes after it).
  void Took(int linkSlot, ScriptPlace place, unsigned reg, const uint8_t* data, unsigned count);
  // The board gave `count` bytes of (book, page) from `reg`.
  void Gave(int linkSlot, unsigned book, unsigned page, unsigned reg, const uint8_t* data, unsigned count);
  // The bytes of (book, page, reg .. reg + count - 1) are to show the board
  // again (a write of them was refused): the image takes them at the next Apply.
  void Recheck(int slot, unsigned book, unsigned page, unsigned reg, unsigned count);
  // What the board held is no longer known (it came back, or another board
  // answers): the pages the image held are to be read again.
  void Forget();
  // The pages the image held whose board values are not known now.
  std::vector<Page> PagesToRead() const;

  // ---- the image's side (the owner's thread)
  // Until a board is read, it holds what the image holds now.
  void Adopt();
  // The image takes the board's bytes noted since (only those: a writer's
  // bytes not yet sent stay as it set them): true when any waited.
  bool Apply();
  // Whether pages wait for Apply.
  bool Pending() const;

 private:
  struct Slot;
  uint8_t* BoardByte(int slot, unsigned book, unsigned page, unsigned reg);
  // Marks the bytes noted (under the mutex): their page is held and known,
  // and the image is to take them.
  void Noted(int slot, unsigned book, unsigned page, unsigned reg, unsigned count);
  void MarkPending(int slot, size_t offset, unsigned count);
  void Mark(std::vector<uint8_t>& bits, size_t index) { bits[index >> 3] |= uint8_t(1u << (index & 7)); }
  static bool Bit(const std::vector<uint8_t>& bits, size_t index) { return bits[index >> 3] & (1u << (index & 7)); }

  uint8_t* images_[kSlots] = {};
  unsigned sizes_[kSlots] = {};
  int alias_[kSlots];
  // Guards what follows: the board's values; which pages the image held
  // and the board's values are known for; which pages and bytes the image
  // has yet to take.
  mutable std::mutex mutex_;
  std::vector<uint8_t> board_[kSlots];
  std::vector<uint8_t> held_[kSlots], known_[kSlots], pendingPages_[kSlots];
  std::vector<uint64_t> pendingBytes_[kSlots];  // one bit per byte
  std::vector<uint32_t> pendingList_;           // slot << 16 | page index, for each page marked
};
