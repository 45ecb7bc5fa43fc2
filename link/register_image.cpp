/*
 * Keeps two byte arrays of the same size for each slot. The image is what the owner's thread reads
 * and edits; board_ holds the values the board was last seen to hold, and the link writes it under
 * mutex_. Took and Gave copy board bytes, and they and Recheck mark bytes pending per byte, per
 * page and in pendingList_. Apply, on the owner's thread, copies only those bytes into the image
 * and clears the marks. held_ and known_ track which pages were noted and which are known now, so
 * after Forget, PagesToRead lists the pages to read again.
 */
#include "link/register_image.h"

#include <algorithm>
#include <cstring>

namespace {

// 256 pages of 128 bytes make the 0x8000 bytes of kBookBytes, so a page's index is book * 256 +
// page.
constexpr unsigned kPagesPerBook = 256;
// The pseudo-pages of the streams (SPI command reads) hold samples, not
// registers: nothing reads them again.
constexpr unsigned kFirstPseudoPage = 254;

}  // namespace

TRegisterImage::TRegisterImage() {
  // -1 means the slot notes on itself; every slot starts with a one-page image.
  std::fill(std::begin(alias_), std::end(alias_), -1);
  for (int slot = 0; slot < kSlots; ++slot) Allocate(slot, kPageBytes);
}

TRegisterImage::~TRegisterImage() {
  for (uint8_t* image : images_) delete[] image;
}

void TRegisterImage::Allocate(int slot, unsigned size) {
  if (slot < 0 || slot >= kSlots || size == 0) return;
  // Rounds up to whole pages, e.g. 200 becomes 256.
  size = (size + kPageBytes - 1) / kPageBytes * kPageBytes;
  std::lock_guard<std::mutex> lock(mutex_);
  // Reallocating clears every mark of the slot, so its pendingList_ entries are dropped as well,
  // keeping the list in step with pendingPages_.
  delete[] images_[slot];
  images_[slot] = new uint8_t[size]();
  sizes_[slot] = size;
  const size_t pages = size / kPageBytes, bits = (pages + 7) / 8;
  board_[slot].assign(size, 0);
  held_[slot].assign(bits, 0);
  known_[slot].assign(bits, 0);
  pendingPages_[slot].assign(bits, 0);
  pendingBytes_[slot].assign(size / 64, 0);
  pendingList_.erase(std::remove_if(pendingList_.begin(), pendingList_.end(),
                                    [slot](uint32_t entry) { return int(entry >> 16) == slot; }),
                     pendingList_.end());
}

uint8_t* TRegisterImage::Byte(int slot, unsigned book, unsigned page, unsigned reg) {
  if (slot < 0 || slot >= kSlots || reg >= kPageBytes || page >= kPagesPerBook || book >= 256) return nullptr;
  // Example: book 1, page 2, reg 3 gives 0x8000 + 256 + 3 = 0x8103.
  const size_t offset = size_t(book) * kBookBytes + size_t(page) * kPageBytes + reg;
  return offset < sizes_[slot] ? images_[slot] + offset : nullptr;
}

uint8_t* TRegisterImage::BoardByte(int slot, unsigned book, unsigned page, unsigned reg) {
  if (slot < 0 || slot >= kSlots || reg >= kPageBytes || page >= kPagesPerBook || book >= 256) return nullptr;
  const size_t offset = size_t(book) * kBookBytes + size_t(page) * kPageBytes + reg;
  return offset < board_[slot].size() ? board_[slot].data() + offset : nullptr;
}

bool TRegisterImage::Contains(int slot, const uint8_t* bytes, unsigned book, unsigned page, unsigned reg) const {
  if (slot < 0 || slot >= kSlots || !bytes) return false;
  const size_t offset = size_t(book) * kBookBytes + size_t(page) * kPageBytes + reg;
  // Compares addresses: a copy of the image's bytes held elsewhere does not count.
  return offset < sizes_[slot] && bytes == images_[slot] + offset;
}

void TRegisterImage::SetAlias(int linkSlot, int imageSlot) {
  if (linkSlot < 0 || linkSlot >= kSlots) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A slot aliased to itself or out of range falls back to noting on itself.
  alias_[linkSlot] = imageSlot >= 0 && imageSlot < kSlots && imageSlot != linkSlot ? imageSlot : -1;
}

int TRegisterImage::NoteSlot(int linkSlot) const {
  if (linkSlot < 0 || linkSlot >= kSlots) return -1;
  return alias_[linkSlot] >= 0 ? alias_[linkSlot] : linkSlot;
}

void TRegisterImage::MarkPending(int slot, size_t offset, unsigned count) {
  // Runs under mutex_, held by every caller. Example: offset 60, count 10 sets bits 60..63 of word
  // 0 (n = 4), then bits 0..5 of word 1 (n = 6).
  const size_t end = std::min(offset + count, board_[slot].size());
  if (offset >= end) return;
  for (size_t at = offset; at < end;) {
    const size_t word = at / 64, bit = at % 64, n = std::min<size_t>(64 - bit, end - at);
    pendingBytes_[slot][word] |= (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
    at += n;
  }
  // A page enters pendingList_ once, until Apply clears its page bit.
  for (size_t page = offset / kPageBytes; page <= (end - 1) / kPageBytes; ++page) {
    if (Bit(pendingPages_[slot], page)) continue;
    Mark(pendingPages_[slot], page);
    pendingList_.push_back(uint32_t(slot) << 16 | uint32_t(page));
  }
}

void TRegisterImage::Noted(int slot, unsigned book, unsigned page, unsigned reg, unsigned count) {
  const size_t index = size_t(book) * kPagesPerBook + page;
  // A page past the slot's image is not noted at all.
  if (index / 8 >= held_[slot].size()) return;
  // Pseudo-pages are known and pending but never held, so PagesToRead never lists them.
  if (page < kFirstPseudoPage) Mark(held_[slot], index);
  Mark(known_[slot], index);
  MarkPending(slot, index * kPageBytes + reg, count);
}

void TRegisterImage::Took(int linkSlot, ScriptPlace place, unsigned reg, const uint8_t* data, unsigned count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int slot = NoteSlot(linkSlot);
  if (slot < 0 || !data) return;
  // A block lies on one page but for a page select in its first byte
  // (register 0), which lands where the block stands: the bytes after it
  // land on the page it selected. (A book select is the last register of
  // its page: nothing of the block lands after it.)
  for (unsigned i = 0; i < count && reg + i < kPageBytes;) {
    const unsigned at = reg + i;
    // Example: paged, reg 0, count 5. The first step covers register 0 alone on the starting page.
    // Follow then moves the page to data[0], and registers 1..4 land on that new page.
    const unsigned stop = place.paged && at == 0 ? i + 1 : std::min(count, kPageBytes - reg);
    const unsigned n = stop - i;
    if (uint8_t* board = BoardByte(slot, unsigned(place.book), unsigned(place.page), at)) {
      std::memcpy(board, data + i, n);
      Noted(slot, unsigned(place.book), unsigned(place.page), at, n);
    }
    if (place.paged && at == 0) place.Follow(int(at), data + i, int(n));
    i = stop;
  }
}

void TRegisterImage::Gave(int linkSlot, unsigned book, unsigned page, unsigned reg, const uint8_t* data,
                          unsigned count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int slot = NoteSlot(linkSlot);
  uint8_t* board = BoardByte(slot, book, page, reg);
  if (!board || !data) return;
  const unsigned n = std::min(count, kPageBytes - reg);
  std::memcpy(board, data, n);
  Noted(slot, book, page, reg, n);
}

void TRegisterImage::Recheck(int slot, unsigned book, unsigned page, unsigned reg, unsigned count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < 0 || slot >= kSlots || reg >= kPageBytes || page >= kPagesPerBook) return;
  // Marks pending only: board_ already holds the board's bytes, so Apply puts them back over the
  // image.
  MarkPending(slot, (size_t(book) * kPagesPerBook + page) * kPageBytes + reg, std::min(count, kPageBytes - reg));
}

void TRegisterImage::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  // held_ stays as it was, so every held page now shows in PagesToRead.
  for (auto& bits : known_) std::fill(bits.begin(), bits.end(), 0);
}

std::vector<TRegisterImage::Page> TRegisterImage::PagesToRead() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Page> pages;
  for (int slot = 0; slot < kSlots; ++slot) {
    for (size_t byte = 0; byte < held_[slot].size(); ++byte) {
      // The 0xFF mask drops the high bits that ~ sets after promotion to int.
      const unsigned unread = held_[slot][byte] & ~known_[slot][byte] & 0xFF;
      for (unsigned bit = 0; unread && bit < 8; ++bit)
        if (unread & (1u << bit)) {
          const size_t index = byte * 8 + bit;
          pages.push_back({slot, unsigned(index / kPagesPerBook), unsigned(index % kPagesPerBook)});
        }
    }
  }
  return pages;
}

void TRegisterImage::Adopt() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int slot = 0; slot < kSlots; ++slot)
    if (images_[slot]) std::memcpy(board_[slot].data(), images_[slot], sizes_[slot]);
}

bool TRegisterImage::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !pendingList_.empty();
}

bool TRegisterImage::Apply() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pendingList_.empty()) return false;
  for (const uint32_t entry : pendingList_) {
    const int slot = int(entry >> 16);
    const size_t page = entry & 0xFFFF;
    pendingPages_[slot][page / 8] &= uint8_t(~(1u << (page % 8)));
    // Each 128-byte page spans two 64-bit words of pendingBytes_.
    for (size_t word = page * (kPageBytes / 64); word < (page + 1) * (kPageBytes / 64); ++word) {
      uint64_t& mask = pendingBytes_[slot][word];
      uint8_t* image = images_[slot] + word * 64;
      const uint8_t* board = board_[slot].data() + word * 64;
      // Runs of pending bytes, each copied whole.
      for (uint64_t m = mask; m;) {
        const unsigned at = unsigned(__builtin_ctzll(m));
        const uint64_t rest = ~(m >> at);
        // Example: m = 0x3C gives at = 2. Then m >> 2 is 0xF, and its complement has 4 trailing
        // zeros, so bytes 2..5 are copied. A run that reaches bit 63 leaves rest at 0, and its
        // length becomes 64 - at.
        const unsigned length = rest ? unsigned(__builtin_ctzll(rest)) : 64 - at;
        std::memcpy(image + at, board + at, length);
        m = length + at >= 64 ? 0 : m & ~(((uint64_t(1) << length) - 1) << at);
      }
      mask = 0;
    }
  }
  pendingList_.clear();
  return true;
}
