/*
 * Builds and reads the board ID block. MakeBoardIdBlock puts the four tag bytes and a cut-down
 * name over zeros. Both readers accept a block only when its first four bytes match the tag, and
 * then take the text up to the first zero byte.
 */
#include "link/board_id.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kTag[] = "FWID";
constexpr size_t kTagSize = 4;

bool HasTag(const BoardIdBytes& block) { return std::memcmp(block.data(), kTag, kTagSize) == 0; }

// A name that fills the block has no terminator: the copy stops at the block's end.
std::string Bounded(const BoardIdBytes& block) {
  const auto* begin = reinterpret_cast<const char*>(block.data()) + kTagSize;
  const auto* end = reinterpret_cast<const char*>(block.data()) + block.size();
  return std::string(begin, std::find(begin, end, '\0'));
}

}  // namespace

std::string BoardNameFromId(const BoardIdBytes& block) {
  BoardIdBytes mapped = block;
  // The whole copy is mapped, tag included; the tag has no blank, so the tag check is unaffected.
  // "My Board" comes back as "My_Board".
  std::replace(mapped.begin(), mapped.end(), uint8_t(' '), uint8_t('_'));
  return HasTag(mapped) ? Bounded(mapped) : std::string();
}

std::string BoardIdText(const BoardIdBytes& block) { return HasTag(block) ? Bounded(block) : std::string(); }

BoardIdBytes MakeBoardIdBlock(const std::string& name) {
  BoardIdBytes block{};
  std::memcpy(block.data(), kTag, kTagSize);
  // The cap of 27 leaves at least one zeroed byte among the 28 after the tag, so a written name
  // always ends with a terminator.
  const size_t length = std::min<size_t>(name.size(), kBoardNameMax);
  std::memcpy(block.data() + kTagSize, name.data(), length);
  return block;
}
