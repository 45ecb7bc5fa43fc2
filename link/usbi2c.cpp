#include "link/usbi2c.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/board_id.h"
#include "link/register_place.h"
#include "registers/register_description.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// The boards' USB identifiers, given to the device-count function.
constexpr uint16_t kVendorId = 0x2B1E;
constexpr uint16_t kProductId = 0x0C0D;
constexpr unsigned kEEPROMSize = 0x10000;
constexpr uint8_t kEEPROMDevice = 0xA0;

std::mutex& LibraryNameMutex() {
  static std::mutex m;
  return m;
}

std::string& LibraryName() {
  static std::string name = "quillbus.dll";
  return name;
}

// The original library's exports carry compiler-decorated names, which an
// ELF symbol cannot: each decorated name maps to the plain export.
struct Binding {
  const char* decorated;
  const char* exported;
};

constexpr Binding kBindings[] = {
    {"?OrvaneUsbHidRefresh@@YAHGG@Z", "OrvaneUsbHidRefresh"},
    {"?OrvaneUsbHidGetDevHandle@@YAPAXH@Z", "OrvaneUsbHidGetDevHandle"},
    {"?OrvaneUsbHidWrite@@YA_NHPAEG@Z", "OrvaneUsbHidWrite"},
    {"?OrvaneUsbHidRead@@YA_NHPAEG@Z", "OrvaneUsbHidRead"},
    {"?OrvaneUsbHidGetDevicePathName@@YA_NHPAXK@Z", "OrvaneUsbHidGetDevicePathName"},
    {"?OrvaneUsbHidGetDevInfo@@YA_NHPAG00@Z", "OrvaneUsbHidGetDevInfo"},
    {"?OrvaneUsbHidGetCurSamplingRate@@YA_NHEPAK@Z", "OrvaneUsbHidGetCurSamplingRate"},
    {"?OrvaneUsbHidProgramEeprom@@YA_NHPADEEE@Z", "OrvaneUsbHidProgramEeprom"},
    {"?OrvaneSetLogCB@@YAXP6AXPAD@Z@Z", "OrvaneSetLogCB"},
    {"?OrvaneTCPConnect@@YAHPADH@Z", "OrvaneTCPConnect"},
    {"?OrvaneGetCodecLog@@YAPADXZ", "OrvaneGetCodecLog"},
    {"?OrvaneUsbHidGetOutRptLen@@YAGH@Z", "OrvaneUsbHidGetOutRptLen"},
    {"?OrvaneUsbHidGetInRptLen@@YAGH@Z", "OrvaneUsbHidGetInRptLen"},
    {"?OrvaneUsbHidPolling@@YA_NHPAEG@Z", "OrvaneUsbHidPolling"},
    {"?OrvaneUsbHidWriteIOEP@@YA_NHPAEG@Z", "OrvaneUsbHidWriteIOEP"},
    {"?OrvaneUsbHidGetManufactureString@@YA_NHPAXK@Z", "OrvaneUsbHidGetManufactureString"},
    {"?OrvaneUsbHidGetProductString@@YA_NHPAXK@Z", "OrvaneUsbHidGetProductString"},
};

// UTF-16 to UTF-8 into `out` of `size` bytes; always terminated, and a
// character that does not fit whole is left out.
void Utf16ToNarrow(const char16_t* in, size_t inLength, char* out, size_t size) {
  size_t o = 0;
  for (size_t i = 0; i < inLength && in[i]; ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < inLength && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = '?';
    }
    char buf[4];
    size_t n;
    if (c < 0x80) {
      buf[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6));
      buf[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (c >> 18));
      buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (o + n >= size) break;
    std::memcpy(out + o, buf, n);
    o += n;
  }
  out[o] = 0;
}

// The process-wide lock, then the link's own, released in reverse order.
class LinkLocks {
 public:
  explicit LinkLocks(platform::TCriticalSection& instance) : instance_(instance) {
    TUSBI2C::GlobalLock().Enter();
    instance_.Enter();
  }
  ~LinkLocks() {
    instance_.Leave();
    TUSBI2C::GlobalLock().Leave();
  }
  LinkLocks(const LinkLocks&) = delete;
  LinkLocks& operator=(const LinkLocks&) = delete;

 private:
  platform::TCriticalSection& instance_;
};

}  // namespace

struct TUSBI2C::Api {
  int (*refresh)(uint16_t, uint16_t) = nullptr;
  void* (*getDevHandle)(int) = nullptr;
  bool (*write)(int, uint8_t*, uint16_t) = nullptr;
  bool (*read)(int, uint8_t*, uint16_t) = nullptr;
  bool (*getDevicePathName)(int, void*, unsigned long) = nullptr;
  bool (*getDevInfo)(int, uint16_t*, uint16_t*, uint16_t*) = nullptr;
  bool (*getCurSamplingRate)(int, uint8_t, uint32_t*) = nullptr;
  bool (*programEeprom)(int, char*, uint8_t, uint8_t, uint8_t) = nullptr;
  void (*setLogCB)(void (*)(char*)) = nullptr;
  int (*tcpConnect)(char*, int) = nullptr;
  char* (*getCodecLog)() = nullptr;
  uint16_t (*getOutRptLen)(int) = nullptr;
  uint16_t (*getInRptLen)(int) = nullptr;
  bool (*polling)(int, uint8_t*, uint16_t) = nullptr;
  bool (*writeIOEP)(int, uint8_t*, uint16_t) = nullptr;
  bool (*getManufactureString)(int, void*, unsigned long) = nullptr;
  bool (*getProductString)(int, void*, unsigned long) = nullptr;
};

void UsbLogCallback(char* text) { platform::LogLine(std::string("From DLL: ") + (text ? text : "")); }

platform::TCriticalSection& TUSBI2C::GlobalLock() {
  // Never destroyed: links on other threads may outlive static destruction.
  static auto* lock = new platform::TCriticalSection;
  return *lock;
}

void TUSBI2C::SetLibraryName(const std::string& name) {
  std::lock_guard<std::mutex> lock(LibraryNameMutex());
  LibraryName() = name;
}

TUSBI2C::TUSBI2C(bool autoEnumerate) : autoEnumerate_(autoEnumerate) {
  GlobalLock();
  api_ = new Api;

  std::string name;
  {
    std::lock_guard<std::mutex> lock(LibraryNameMutex());
    name = LibraryName();
  }
  if (!library_.Load(name)) {
    platform::LogLine("Cannot load the board access library " + name + ": " + library_.Error());
  } else {
    // Resolved in the order of the table; a missing one is logged and stays null.
    void* resolved[std::size(kBindings)];
    bool all = true;
    for (size_t i = 0; i < std::size(kBindings); ++i) {
      resolved[i] = library_.Resolve(kBindings[i].exported);
      if (!resolved[i]) {
        all = false;
        platform::LogLine(std::string("The board access library lacks ") + kBindings[i].decorated);
      }
    }
    auto bind = [&](auto& fn, size_t i) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(resolved[i]); };
    bind(api_->refresh, 0);
    bind(api_->getDevHandle, 1);
    bind(api_->write, 2);
    bind(api_->read, 3);
    bind(api_->getDevicePathName, 4);
    bind(api_->getDevInfo, 5);
    bind(api_->getCurSamplingRate, 6);
    bind(api_->programEeprom, 7);
    bind(api_->setLogCB, 8);
    bind(api_->tcpConnect, 9);
    bind(api_->getCodecLog, 10);
    bind(api_->getOutRptLen, 11);
    bind(api_->getInRptLen, 12);
    bind(api_->polling, 13);
    bind(api_->writeIOEP, 14);
    bind(api_->getManufactureString, 15);
    bind(api_->getProductString, 16);
    libraryOk_ = all;
    if (api_->setLogCB) api_->setLogCB(UsbLogCallback);
  }

  devicePathName_[0] = 0;
  for (int i = 0; i < kSlots; ++i) {
    pagedAddresses_[i] = kNotPaged;
    bookedAddresses_[i] = kNotPaged;
  }
  std::fill(std::begin(slotOf_), std::end(slotOf_), int8_t(-1));
  std::fill(std::begin(pagedSlotOf_), std::end(pagedSlotOf_), int8_t(-1));
  std::fill(std::begin(bookedSlotOf_), std::end(bookedSlotOf_), int8_t(-1));
  // Started last: the thread must not run before the object is complete.
  Start();
}

TUSBI2C::~TUSBI2C() {
  if (!Finished()) Stop();
  for (int i = 0; i < kSlots; ++i) delete registerMaps_[i];
  library_.Free();
  delete api_;
}

void TUSBI2C::Stop() {
  Terminate();
  WaitForServing();
}

std::string TUSBI2C::CopyDevicePathName() const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  return devicePathName_;
}

void TUSBI2C::SetConnectCallback(void* context, TUSBI2CConnectCallback callback) {
  std::scoped_lock lock(instanceLock_);
  connectContext_ = context;
  connectCallback_ = callback;
}

void TUSBI2C::SetWriteCallback(void* context, TUSBI2CWriteCallback callback) {
  std::scoped_lock lock(instanceLock_);
  writeContext_ = context;
  writeCallback_ = callback;
}

void TUSBI2C::Report(int status) {
  TUSBI2CConnectCallback callback;
  void* context;
  {
    std::scoped_lock lock(instanceLock_);
    callback = connectCallback_;
    context = connectContext_;
  }
  if (callback) callback(context, devicePathName_, deviceIndex_.load(), status);
}

// ---- device slots ------------------------------------------------------------

void TUSBI2C::AddDevice(unsigned address, unsigned books, unsigned pages) {
  if (deviceCount_ >= kSlots) return;
  const int slot = deviceCount_;
  if (pages != 0) {
    // Books beyond 255 cannot be selected; an image for them would be waste.
    const unsigned bookCount = std::min(books, 256u);
    image_.Allocate(slot, bookCount ? bookCount * kBookBytes : kBookBytes);
    pagedAddresses_[slot] = static_cast<int>(address);
    if (books != 0) bookedAddresses_[slot] = static_cast<int>(address);
    // The first slot of an address is the one every lookup finds.
    if (address < 256 && pagedSlotOf_[address] < 0) pagedSlotOf_[address] = int8_t(slot);
    if (address < 256 && books != 0 && bookedSlotOf_[address] < 0) bookedSlotOf_[address] = int8_t(slot);
  }
  slotAddresses_[slot] = static_cast<int>(address);
  if (address < 256 && slotOf_[address] < 0) slotOf_[address] = int8_t(slot);
  ++deviceCount_;
}

int TUSBI2C::FindDevice(unsigned address) const {
  if (address < 256) return slotOf_[address];
  // A page may name any number: such a device keeps its slot and image.
  for (int i = 0; i < deviceCount_; ++i)
    if (unsigned(slotAddresses_[i]) == address) return i;
  return -1;
}

int TUSBI2C::PagedSlot(unsigned address) const { return address < kNotPaged ? pagedSlotOf_[address] : -1; }

int TUSBI2C::BookedSlot(unsigned address) const { return address < kNotPaged ? bookedSlotOf_[address] : -1; }

uint8_t* TUSBI2C::GetRegisterImage(unsigned address, unsigned book, unsigned page, unsigned reg) {
  return image_.Byte(FindDevice(address), book, page, reg);
}

unsigned TUSBI2C::GetImageSize(unsigned address) const {
  const int slot = FindDevice(address);
  return slot < 0 ? 0 : image_.Size(slot);
}

void TUSBI2C::SetImageAlias(unsigned linkAddress, unsigned imageAddress) {
  const int imageSlot = imageAddress == linkAddress || imageAddress == 0 ? -1 : FindDevice(imageAddress);
  image_.SetAlias(FindDevice(linkAddress), imageSlot);
}

unsigned TUSBI2C::ImageAddress(unsigned address) const {
  const int slot = image_.NoteSlot(FindDevice(address));
  return slot < 0 ? address : SlotAddress(slot);
}

unsigned TUSBI2C::GetImagePages(unsigned address) const {
  const unsigned size = GetImageSize(address);
  return size == 0 ? 0 : std::min(size / kPageBytes, 256u);
}

unsigned TUSBI2C::GetImageBooks(unsigned address) const {
  const unsigned size = GetImageSize(address);
  return size == 0 ? 0 : std::max(size / kBookBytes, 1u);
}

unsigned TUSBI2C::GetPage(unsigned address) const {
  // The caches change inside transfers of other threads (the refresh).
  std::scoped_lock lock(instanceLock_);
  const int slot = PagedSlot(address);
  return slot < 0 ? 0 : pageCache_[slot];
}

unsigned TUSBI2C::GetBook(unsigned address) const {
  std::scoped_lock lock(instanceLock_);
  const int slot = BookedSlot(address);
  return slot < 0 ? 0 : bookCache_[slot];
}

bool TUSBI2C::IsPaged(unsigned address) const { return PagedSlot(address) >= 0; }

bool TUSBI2C::IsBooked(unsigned address) const { return BookedSlot(address) >= 0; }

void TUSBI2C::PlaceScript(unsigned address, ScriptPlace& place) const {
  // One reading of both: a selection of another thread lands before or after it, never between.
  std::scoped_lock lock(instanceLock_);
  place = PlaceOf(address, GetBook(address), GetPage(address));
}

ScriptPlace TUSBI2C::PlaceOf(unsigned address, unsigned book, unsigned page) const {
  ScriptPlace place;
  place.placed = true;
  place.paged = IsPaged(address);
  place.booked = IsBooked(address);
  place.book = int(book);
  place.page = int(page);
  return place;
}

void TUSBI2C::ForgetSelection(int pagedSlot, int bookedSlot) {
  if (pagedSlot >= 0) pageSure_[pagedSlot] = false;
  if (bookedSlot >= 0) bookSure_[bookedSlot] = false;
}

void TUSBI2C::ForgetAllSelections() {
  LinkLocks lock(instanceLock_);
  for (int slot = 0; slot < kSlots; ++slot) ForgetSelection(slot, slot);
}

// ---- exchanges -------------------------------------------------------------------

std::atomic<uint64_t>& TUSBI2C::ListReadings() {
  static std::atomic<uint64_t> readings{0};
  return readings;
}

// The library's list changes only when some link reads it again: a link
// asks for its board's handle only after such a reading, not at every exchange.
int TUSBI2C::ReadList() {
  if (!api_->refresh) return 0;
  int count;
  {
    std::scoped_lock lock(GlobalLock());
    count = api_->refresh(kVendorId, kProductId);
  }
  ListReadings().fetch_add(1);
  return count;
}

void TUSBI2C::CheckIndex() {
  if (autoEnumerate_) return;
  const uint64_t readings = ListReadings().load();
  if (readings == listReadingSeen_) return;
  listReadingSeen_ = readings;
  // Another board may have gone from before it, or its board was plugged
  // again since and another handle stands at its index, on a page nobody selected.
  if (api_->getDevHandle && api_->getDevHandle(deviceIndex_.load()) != deviceHandle_.load()) Follow();
}

bool TUSBI2C::ExecuteCommand(HIDCommandPacket& packet) {
  LinkLocks lock(instanceLock_);
  if (deviceHandle_.load()) CheckIndex();
  void* const handle = deviceHandle_.load();
  // Nothing goes to a board that is gone: it is looked for again before a
  // transfer (Verify), quietly.
  if (!handle || gone_.load()) return false;
  bool ok = false;
  bool lost = false;
  if (api_->write && api_->read) {
    const HIDCommandPacket command = packet;
    const int index = deviceIndex_.load();
    // Every attempt costs the exchange's latency while both locks are held:
    // the retries are bounded in time as well as in number.
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeBudget;
    // A board that has just let a command's whole time pass unanswered gets
    // one try per command until it answers again: a click's few commands
    // must not wait the whole time each.
    const int attempts = unanswered_ ? 1 : kMaxAttempts;
    for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
      if (attempt) {
        // An unplugged board keeps its index but the library no longer knows its handle.
        if (api_->getDevHandle && api_->getDevHandle(index) != handle) {
          lost = true;
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        // A failed read may have left part of a reply behind: resend the command itself.
        packet = command;
      }
      ok = api_->write(index, packet.bytes, packet.bytes[0]) && api_->read(index, packet.bytes, command.bytes[0]);
    }
  }
  if (ok) {
    unanswered_ = false;
    Report(kLinkCommandDone);
    return true;
  }
  if (lost && !autoEnumerate_) {
    // Gone, or plugged again under another handle: the link follows it
    // (and this command is not sent to a board nobody has read yet).
    Follow();
  } else if (!unanswered_) {
    // Said once: until the board answers again, each command gets one try.
    unanswered_ = true;
    platform::LogF("ExecuteCommand: Error = %d", 0);
  }
  return false;
}

TUSBI2C::Answer TUSBI2C::Exchange(HIDCommandPacket& command) {
  if (!ExecuteCommand(command)) return Answer::kFailed;
  return command.Status() == 0 ? Answer::kDone : Answer::kRefused;
}

bool TUSBI2C::Reacquired() {
  void* const before = deviceHandle_.load();
  Reacquire();
  // Another plug of the board came in: nothing selected before holds there,
  // and nothing is written to it before it is read.
  return deviceHandle_.load() == before && !gone_.load();
}

// A refused select leaves the previously selected device on the bus: the
// command after it would reach that device, so the select's reply counts.
// Refused, the board is acquired again and the select sent once more.
bool TUSBI2C::SelectI2C(unsigned address) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt && !Reacquired()) return false;
    HIDCommandPacket select = HIDCommandPacket::I2CSelect(static_cast<uint8_t>(address));
    const Answer answer = Exchange(select);
    if (answer == Answer::kDone) return true;
    if (answer == Answer::kFailed) return false;
  }
  return false;
}

bool TUSBI2C::SwitchBook(unsigned address, unsigned book, unsigned page) {
  const int pagedSlot = PagedSlot(address);
  const int bookedSlot = BookedSlot(address);
  bookCache_[bookedSlot] = book;
  bookSure_[bookedSlot] = true;
  lastPagedDevice_ = address;
  const uint8_t zero = 0, bookByte = static_cast<uint8_t>(book), pageByte = static_cast<uint8_t>(page);
  if (pagedSlot >= 0) pageCache_[pagedSlot] = 0;
  if (!WriteLocked(&zero, address, book, 0, 0, 1, nullptr, true)) return false;
  if (!WriteLocked(&bookByte, address, book, 0, 127, 1, nullptr, true)) return false;
  if (pagedSlot >= 0) pageCache_[pagedSlot] = page;
  return WriteLocked(&pageByte, address, book, page, 0, 1, nullptr, true);
}

// Without a board nothing is sent and nothing refused: the selects are
// skipped, but the caches follow the writes as if they had been made, so a
// simulated window keeps its pages apart.
bool TUSBI2C::Refused(bool ok) const { return !ok && deviceHandle_.load() != nullptr; }

// Sends the page select, and the book switch inside it, that the caches say
// are needed. A failed select leaves the caches holding the page and book
// asked for, but not sure: the next operation selects again, and the page
// a later caller is told is the one last named, never a guess.
bool TUSBI2C::SelectPageAndBook(unsigned address, unsigned book, unsigned page) {
  const int pagedSlot = PagedSlot(address);
  const int bookedSlot = BookedSlot(address);
  auto fail = [&] {
    if (pagedSlot >= 0) pageCache_[pagedSlot] = page;
    if (bookedSlot >= 0) bookCache_[bookedSlot] = book;
    ForgetSelection(pagedSlot, bookedSlot);
    return false;
  };
  if (pagedSlot >= 0 && (!pageSure_[pagedSlot] || pageCache_[pagedSlot] != page || lastPagedDevice_ != address)) {
    pageCache_[pagedSlot] = page;
    pageSure_[pagedSlot] = true;
    lastPagedDevice_ = address;
    const uint8_t pageByte = static_cast<uint8_t>(page);
    if (!WriteLocked(&pageByte, address, book, page, 0, 1, nullptr, true)) return fail();
  }
  if (bookedSlot >= 0 && (!bookSure_[bookedSlot] || bookCache_[bookedSlot] != book || lastPagedDevice_ != address)) {
    if (!SwitchBook(address, book, page)) return fail();
  }
  return true;
}

bool TUSBI2C::WriteCommand(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                           unsigned count, bool select) {
  const int pagedSlot = PagedSlot(address);
  const int bookedSlot = BookedSlot(address);
  const bool board = deviceHandle_.load() != nullptr;
  // The selects of a command sent again get one try: their failure is the
  // second refusal of the command they serve, told there.
  const int attempts = selectsOnce_ ? 1 : 2;
  // Register 0 selects the page; register 127 selects the book on page 0
  // only. A block takes effect byte by byte, wherever it starts.
  ScriptPlace moved = PlaceOf(address, book, page);
  const int selects = moved.Follow(int(reg), data, int(count));
  const bool selectsPage = (selects & ScriptPlace::kMovedPage) != 0;
  const bool selectsBook = (selects & ScriptPlace::kMovedBook) != 0;
  Answer answer = Answer::kFailed;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Refused: the board is acquired again, and the command goes out once
    // more behind every select it needs (the re-acquired board is on a page
    // and device nobody knows). A select sent again stands on its own.
    if (attempt && !Reacquired()) break;
    if (attempt == 0 || !select) {
      // The page and book selects write through here too: one that fails
      // for good fails this write (told where it failed).
      const bool once = selectsOnce_;
      selectsOnce_ = once || attempt > 0;
      const bool selected = SelectPageAndBook(address, book, page);
      selectsOnce_ = once;
      if (!selected && attempt == 0) return false;
      if (!selected) {
        answer = Answer::kRefused;
        break;
      }
    }
    if (selectsPage) pageCache_[pagedSlot] = unsigned(moved.page);
    if (selectsBook) bookCache_[bookedSlot] = unsigned(moved.book);
    // The link's locks are held: the callback pair cannot change meanwhile.
    if (attempt == 0 && writeCallback_) writeCallback_(writeContext_, data, address, book, page, reg, count);
    if (!board) {
      // The image is all a window without a board has: it takes the write.
      image_.Took(FindDevice(address), PlaceOf(address, book, page), reg, data, count);
      return true;
    }
    HIDCommandPacket command;
    if (address <= 1) {
      command = HIDCommandPacket::SPIWrite(HIDCommandPacket::SPIWriteKey(address, reg), data, count);
      answer = Exchange(command);
    } else {
      HIDCommandPacket select = HIDCommandPacket::I2CSelect(static_cast<uint8_t>(address));
      answer = Exchange(select);
      // Nothing is sent to whatever device the bus still has selected.
      if (answer == Answer::kDone) {
        command = HIDCommandPacket::I2CWrite(static_cast<uint8_t>(reg), data, count);
        answer = Exchange(command);
      }
    }
    if (answer == Answer::kDone) {
      image_.Took(FindDevice(address), PlaceOf(address, book, page), reg, data, count);
      return true;
    }
    if (answer == Answer::kFailed) break;
  }
  // A refused select may or may not have reached the codec: the link keeps
  // the page or book this write named, to be selected again.
  if (selectsPage) pageCache_[pagedSlot] = unsigned(moved.page);
  if (selectsBook) bookCache_[bookedSlot] = unsigned(moved.book);
  ForgetSelection(selectsPage ? pagedSlot : -1, selectsBook ? bookedSlot : -1);
  if (selectsOnce_) return false;
  // Refused twice: acquired once more, as after the first.
  if (answer == Answer::kRefused) Reacquire();
  if (!gone_.load()) Report(kLinkWriteFailed);
  return false;
}

bool TUSBI2C::WriteLocked(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                          unsigned count, unsigned* landed, bool select) {
  if (landed) *landed = 0;
  if (reg + count > kPageBytes || page >= 256 || book >= 256 || reg >= kPageBytes) return false;
  if (!Verify()) return false;
  unsigned done = 0;
  do {
    const unsigned n = std::min(count, HIDCommandPacket::kMaxRegisterData);
    if (!WriteCommand(data, address, book, page, reg, n, select)) return false;
    done += n;
    if (landed) *landed = done;
    // The rest of the block goes where these bytes left the device, as one long write would.
    ScriptPlace at = PlaceOf(address, book, page);
    at.Follow(int(reg), data, int(n));
    book = unsigned(at.book);
    page = unsigned(at.page);
    data += n;
    reg += n;
    count -= n;
  } while (count > 0);
  return true;
}

bool TUSBI2C::WriteRegisters(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                             unsigned count, unsigned* landed) {
  bool made;
  {
    // The selects and the data command are one operation: no other thread's
    // transfer may land between them.
    LinkLocks lock(instanceLock_);
    made = OnceMoreIfTakenBack([&] { return WriteLocked(data, address, book, page, reg, count, landed); }) &&
           deviceHandle_.load();
  }
  ApplyHere();
  return made;
}

bool TUSBI2C::ReadLocked(uint8_t* buffer, unsigned address, unsigned book, unsigned page, unsigned reg,
                         unsigned count) {
  if (!deviceHandle_.load() || reg + count > kPageBytes || page >= 256 || book >= 256 || reg >= kPageBytes)
    return false;
  if (!Verify()) return false;
  while (count > HIDCommandPacket::kMaxRegisterData) {
    if (!ReadLocked(buffer, address, book, page, reg, HIDCommandPacket::kMaxRegisterData)) return false;
    buffer += HIDCommandPacket::kMaxRegisterData;
    reg += HIDCommandPacket::kMaxRegisterData;
    count -= HIDCommandPacket::kMaxRegisterData;
  }
  if (!SelectPageAndBook(address, book, page)) return false;

  HIDCommandPacket command;
  if (address <= 1) {
    command = HIDCommandPacket::SPIRead(HIDCommandPacket::SPIReadKey(address, reg), count);
  } else {
    if (!SelectI2C(address)) {
      if (!gone_.load()) Report(kLinkReadFailed);
      return false;
    }
    command = HIDCommandPacket::I2CRead(static_cast<uint8_t>(reg), count);
  }
  const Answer answer = Exchange(command);
  if (answer != Answer::kDone) {
    if (gone_.load()) return false;
    Report(kLinkReadFailed);
    if (answer == Answer::kFailed) Reacquire();
    return false;
  }
  if (count) {
    std::memcpy(buffer, command.Data(), count);
    image_.Gave(FindDevice(address), book, page, reg, command.Data(), count);
  }
  return true;
}

bool TUSBI2C::ReadRegisters(uint8_t* buffer, unsigned address, unsigned book, unsigned page, unsigned reg,
                            unsigned count) {
  bool ok;
  {
    LinkLocks lock(instanceLock_);
    ok = OnceMoreIfTakenBack([&] { return ReadLocked(buffer, address, book, page, reg, count); });
  }
  ApplyHere();
  return ok;
}

template <class Op>
bool TUSBI2C::OnceMoreIfTakenBack(Op&& op) {
  const uint64_t takes = takeBacks_;
  if (op()) return true;
  // The board came back while this went out (the same board, read again
  // before anything is written to it): it goes to the board once more.
  return takeBacks_ != takes && BoardPresent() && op();
}

// ---- the register image's writers -------------------------------------------------

void TUSBI2C::SetImageOwner() { imageOwner_ = std::this_thread::get_id(); }

void TUSBI2C::ApplyHere() {
  const std::thread::id owner = imageOwner_.load();
  if (owner == std::thread::id() || owner == std::this_thread::get_id()) image_.Apply();
}

bool TUSBI2C::ApplyRefresh() { return image_.Apply(); }

TUSBI2C::TImageWrite TUSBI2C::WriteFrom(int imageSlot, const uint8_t* data, unsigned address, unsigned book,
                                        unsigned page, unsigned reg, unsigned count) {
  TImageWrite result;
  // A block of the image itself (a widget's bytes, a register window's):
  // what the board does not take shows what the board holds again.
  const bool fromImage = image_.Contains(imageSlot, data, book, page, reg);
  {
    LinkLocks lock(instanceLock_);
    result.noBoard = !deviceHandle_.load();
    result.ok = OnceMoreIfTakenBack([&] { return WriteLocked(data, address, book, page, reg, count, &result.landed); });
    result.gone = !result.ok && gone_.load();
  }
  if (!result.ok && fromImage && count > result.landed)
    image_.Recheck(imageSlot, book, page, reg + result.landed, count - result.landed);
  ApplyHere();
  return result;
}

TUSBI2C::TImageWrite TUSBI2C::WriteBlock(const uint8_t* data, unsigned address, unsigned book, unsigned page,
                                         unsigned reg, unsigned count) {
  return WriteFrom(image_.NoteSlot(FindDevice(address)), data, address, book, page, reg, count);
}

TUSBI2C::TImageWrite TUSBI2C::WriteImage(unsigned imageAddress, unsigned address, unsigned book, unsigned page,
                                         unsigned reg, unsigned count) {
  const int slot = FindDevice(imageAddress);
  const uint8_t* bytes = image_.Byte(slot, book, page, reg);
  if (!bytes || count == 0 || reg + count > kPageBytes) {
    TImageWrite nothing;
    nothing.ok = count == 0;
    return nothing;
  }
  return WriteFrom(slot, bytes, address, book, page, reg, count);
}

bool TUSBI2C::ReadBlock(uint8_t* buffer, unsigned address, unsigned book, unsigned page, unsigned reg,
                        unsigned count, bool* lastKnown) {
  if (lastKnown) *lastKnown = false;
  if (ReadRegisters(buffer, address, book, page, reg, count)) return true;
  if (reg + count > kPageBytes) return false;
  // A failed read gives the caller the last known values.
  const uint8_t* image = image_.Byte(image_.NoteSlot(FindDevice(address)), book, page, reg);
  if (!image) return false;
  if (image != buffer) std::memmove(buffer, image, count);
  if (lastKnown) *lastKnown = true;
  return false;
}

void TUSBI2C::HoldsValues(unsigned address, unsigned book, unsigned page, unsigned reg, const uint8_t* data,
                          unsigned count) {
  image_.Took(FindDevice(address), PlaceOf(address, book, page), reg, data, count);
  ApplyHere();
}

// ---- the board this link follows ---------------------------------------------------

bool TUSBI2C::BoardName(std::string& name) const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  if (!nameKnown_) return false;
  name = name_;
  return true;
}

std::string TUSBI2C::BoardLabel() const {
  std::string name;
  if (BoardName(name) && !name.empty()) return name;
  const std::string path = CopyDevicePathName();
  return path.empty() ? std::string("The board") : platform::Cut(path);
}

bool TUSBI2C::ReadIdName(std::string& name) {
  BoardIdBytes block{};
  if (!RawEEPROMRead(block.data(), kBoardIdAddress, kBoardIdSize)) return false;
  name = BoardNameFromId(block);
  return true;
}

bool TUSBI2C::Verify() {
  if (!deviceHandle_.load()) return true;
  CheckIndex();
  if (gone_.load()) {
    // Looked for now and then, not at every transfer to a board that stays away.
    const auto now = std::chrono::steady_clock::now();
    if (autoEnumerate_ || now < nextBoardSearch_) return false;
    nextBoardSearch_ = now + kBoardSearchPeriod;
    Follow();
    if (gone_.load()) return false;
  }
  if (readAgain_.load()) ReadAgain();
  return !gone_.load();
}

void TUSBI2C::Follow() {
  void* const handle = deviceHandle_.load();
  if (!handle || autoEnumerate_) return;
  const int count = ReadList();
  listReadingSeen_ = ListReadings().load();
  for (int i = 0; i < count; ++i) {
    if (api_->getDevHandle && api_->getDevHandle(i) == handle) {
      deviceIndex_ = i;
      return;
    }
  }
  // Not under its handle: plugged again (or reconnected) since, a board
  // stands at its device path under another one.
  const int found = FindOwnPath(count);
  void* const at = found >= 0 && api_->getDevHandle ? api_->getDevHandle(found) : nullptr;
  if (at && std::find(foreign_.begin(), foreign_.end(), at) == foreign_.end() && TakeBack(at, found)) return;
  MarkGone();
}

void TUSBI2C::MarkGone() {
  if (gone_.exchange(true)) return;
  readAgain_ = false;
  nextBoardSearch_ = std::chrono::steady_clock::now() + kBoardSearchPeriod;
  platform::LogLine(BoardLabel() + ": the board is gone; writes to it are refused until it comes back");
  Report(kLinkHandleCleared);
}

bool TUSBI2C::TakeBack(void* handle, int index) {
  void* const before = deviceHandle_.load();
  const int beforeIndex = deviceIndex_.load();
  const bool wasGone = gone_.load();
  deviceHandle_ = handle;
  deviceIndex_ = index;
  gone_ = false;
  listReadingSeen_ = ListReadings().load();
  // A board that comes back is on a page and book nobody knows, and its
  // EEPROM may have been written elsewhere meanwhile.
  ForgetAllSelections();
  eepromCacheBase_ = 0;
  auto refuse = [&] {
    deviceHandle_ = before;
    deviceIndex_ = beforeIndex;
    gone_ = wasGone;
    MarkGone();
    return false;
  };
  if (followsName_) {
    // The ID block names the board: another one at the same port is not this one.
    std::string name, own;
    if (!ReadIdName(name)) return refuse();  // not answering yet: looked for again later
    const bool known = BoardName(own);
    if (known && name != own) {
      foreign_.push_back(handle);
      platform::LogLine(BoardLabel() + ": another board (" + platform::Cut(name) +
                        ") is at its port; it is not taken as this one");
      return refuse();
    }
    if (!known) {
      std::lock_guard<std::mutex> lock(pathMutex_);
      name_ = name;
      nameKnown_ = true;
    }
  }
  // What it holds is not known until it is read: the pages the image held
  // are read again before anything is written to it (here at the next
  // transfer, or by the link's thread first).
  image_.Forget();
  readAgain_ = true;
  ++takeBacks_;
  wakeEvent_.Set();
  HIDCommandPacket appId = HIDCommandPacket::AppID();
  ExecuteCommand(appId);
  return true;
}

void TUSBI2C::ReadAgain() {
  readAgain_ = false;
  void* const handle = deviceHandle_.load();
  int unread = 0;
  for (const TRegisterImage::Page& page : image_.PagesToRead()) {
    uint8_t buffer[kPageBytes];
    if (!ReadLocked(buffer, SlotAddress(page.slot), page.book, page.page, 0, kPageBytes)) ++unread;
    // Gone again, or replaced: read when it comes back.
    if (gone_.load() || deviceHandle_.load() != handle) return;
  }
  std::string line = BoardLabel() + ": the board came back and was read again";
  if (unread) line += "; " + std::to_string(unread) + (unread == 1 ? " page" : " pages") + " could not be read";
  platform::LogLine(line);
  Report(kLinkBoardBack);
}

void TUSBI2C::WatchBoard() {
  LinkLocks lock(instanceLock_);
  void* const handle = deviceHandle_.load();
  if (!handle) return;
  // Unplugged or plugged again while nothing was sent: the library knows
  // another handle (or none) at the link's index.
  if (!gone_.load() && api_->getDevHandle && api_->getDevHandle(deviceIndex_.load()) != handle) Follow();
  else Verify();
}

bool TUSBI2C::RefreshBlockRead(const RefreshBlock& block) {
  if (block.page < 254) {
    bool all = true;
    uint8_t data[kPageBytes];
    for (unsigned offset = 0; offset < block.count; offset += 32) {
      const unsigned n = std::min(32u, block.count - offset);
      if (!ReadRegisters(data, block.address, block.book, block.page, block.reg + offset, n)) all = false;
    }
    return all;
  }
  // Pseudo-pages: fixed SPI read procedures stored as if they were registers.
  struct Read {
    uint8_t command;
    unsigned offset, count;
  };
  Read reads[8];
  int n = 0;
  if (block.page == 255) {
    for (unsigned offset = 0; offset < block.count && n < 8; offset += HIDCommandPacket::kMaxCommandRead)
      reads[n++] = {0xE0, offset, std::min(HIDCommandPacket::kMaxCommandRead, block.count - offset)};
  } else {
    reads[n++] = {0xD0, 0, 2};
    reads[n++] = {0x90, 2, 2};
  }
  bool all = true;
  {
    LinkLocks lock(instanceLock_);
    if (!deviceHandle_.load() || !Verify()) return false;
    for (int i = 0; i < n; ++i) {
      HIDCommandPacket command = HIDCommandPacket::SPICommandRead(reads[i].command, reads[i].count);
      const Answer answer = Exchange(command);
      if (answer != Answer::kDone) {
        all = false;
        if (gone_.load()) break;
        Report(kLinkReadFailed);
        if (answer == Answer::kFailed) Reacquire();
        break;
      }
      image_.Gave(FindDevice(block.address), block.book, block.page, block.reg + reads[i].offset, command.Data(),
                  reads[i].count);
    }
  }
  ApplyHere();
  return all;
}

// ---- thread, discovery and refresh ---------------------------------------------

void TUSBI2C::DoTerminate() { wakeEvent_.Set(); }

void TUSBI2C::Execute() {
  while (!Terminated()) {
    wakeEvent_.WaitFor(period_.load());
    wakeEvent_.Reset();
    if (Terminated()) break;
    if (active_.load() && !stopRequested_.load()) RefreshPass();
    if (active_.load() && stopRequested_.load()) {
      active_ = false;
      stopRequested_ = false;
      stoppedEvent_.Set();
    }
    if (autoEnumerate_) {
      if (!active_.load()) RefreshDeviceList();
    } else {
      WatchBoard();
    }
  }
}

void TUSBI2C::RefreshPass() {
  RefreshBlock block;
  TUSBI2CRefreshCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(refreshMutex_);
    block = refreshBlock_;
    callback = refreshCallback_;
    context = refreshContext_;
  }
  // The reads land in the record of the board; the images take them on
  // their owner's thread (at the report, for a board window).
  lastPassRead_ = GetRegisterImage(block.address, block.book, block.page, block.reg) && RefreshBlockRead(block);
  if (callback) callback(context, block.address, block.book, block.page, block.reg, block.count);
}

bool TUSBI2C::StartRefresh(unsigned address, unsigned book, unsigned page, unsigned reg, unsigned count, int rate,
                           void* context, TUSBI2CRefreshCallback callback) {
  // The pass reads into the image: a block must stay inside its page of it.
  const unsigned span = page == 254 ? std::max(count, 4u) : count;
  if (rate <= 0 || count == 0 || reg + span > kPageBytes || !GetRegisterImage(address, book, page, reg)) {
    platform::LogF("StartRefresh: refused block %02X book %u page %u register %u count %u at %d Hz", address,
                   book, page, reg, count, rate);
    return false;
  }
  if (stopRequested_.load()) platform::WaitServing(stoppedEvent_, 500);
  stoppedEvent_.Reset();
  stopRequested_ = false;
  {
    std::lock_guard<std::mutex> lock(refreshMutex_);
    refreshBlock_ = {address, book, page, reg, count};
    refreshCallback_ = callback;
    refreshContext_ = context;
  }
  // Above 1000 Hz the period would be 0 and the thread would never rest.
  period_ = std::max(1000 / rate, 1);
  active_ = true;
  wakeEvent_.Set();
  return true;
}

void TUSBI2C::StopRefresh() {
  if (!active_.load()) return;
  stoppedEvent_.Reset();
  stopRequested_ = true;
  period_ = 50;
  // The thread itself cannot wait for its own confirmation.
  if (IsCurrentThread()) return;
  platform::WaitServing(stoppedEvent_, 500);
  stoppedEvent_.Reset();
}

void TUSBI2C::SetDeviceHandle(void* handle) {
  // The same board again (the watcher hands it over at every listing) keeps
  // what the link knows of it, a read still due included.
  if (deviceHandle_.exchange(handle) != handle) {
    gone_ = false;
    readAgain_ = false;
  }
  if (!handle) {
    StopRefresh();
    Report(kLinkHandleCleared);
  }
}

void TUSBI2C::FetchPathName(int index) {
  char16_t wide[256] = {};
  if (api_->getDevicePathName) api_->getDevicePathName(index, wide, sizeof wide);
  wide[255] = 0;
  std::lock_guard<std::mutex> lock(pathMutex_);
  Utf16ToNarrow(wide, 256, devicePathName_, sizeof devicePathName_);
}

std::pair<void*, std::string> TUSBI2C::BoardAt(int index) {
  std::pair<void*, std::string> board{api_->getDevHandle ? api_->getDevHandle(index) : nullptr, std::string()};
  char16_t wide[256] = {};
  if (api_->getDevicePathName && api_->getDevicePathName(index, wide, sizeof wide)) {
    wide[255] = 0;
    char narrow[256];
    Utf16ToNarrow(wide, 256, narrow, sizeof narrow);
    board.second = narrow;
  }
  return board;
}

void TUSBI2C::RefreshDeviceList() {
  if (!api_->refresh) return;
  int count = ReadList();
  // A board unplugged and plugged again between two polls leaves the count
  // as it was: another handle (or path) at its index tells.
  bool same = count == lastDeviceCount_ && listed_.size() == size_t(std::max(count, 0));
  for (int i = 0; same && i < count; ++i) same = BoardAt(i) == listed_[size_t(i)];
  if (same) return;
  if (count != lastDeviceCount_) platform::LogF("AcquireEVM: number of HID devices changed: %d", count);
  else platform::LogLine("AcquireEVM: a board was plugged again");
  lastDeviceCount_ = count;
  count = ReadList();
  Report(kLinkCountChanged);
  listed_.clear();
  for (int i = 0; i < count; ++i) {
    listed_.push_back(BoardAt(i));
    deviceHandle_ = listed_.back().first;
    deviceIndex_ = i;
    FetchPathName(i);
    Report(kLinkBoardListed);
  }
  Report(kLinkListingEnds);
}

int TUSBI2C::FindOwnPath(int count) {
  const std::string own = CopyDevicePathName();
  if (own.empty()) return -1;
  for (int i = 0; i < count; ++i)
    if (BoardAt(i).second == own) return i;
  return -1;
}

void TUSBI2C::AcquireEVM(void* handle) {
  platform::LogF("AcquireEVM: pAPI = 0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  if (!handle) {
    ForgetAllSelections();
    SetDeviceHandle(nullptr);
    return;
  }
  // One step for every transfer: none goes out between the new board and
  // the forgotten selection.
  LinkLocks lock(instanceLock_);
  void* const current = deviceHandle_.load();
  if (!autoEnumerate_ && current && handle != current) {
    // Another plug at this link's port (the watcher hands over a board
    // plugged again): taken only when it is the same board.
    const int count = ReadList();
    listReadingSeen_ = ListReadings().load();
    for (int i = 0; i < count; ++i)
      if (api_->getDevHandle && api_->getDevHandle(i) == handle) {
        if (std::find(foreign_.begin(), foreign_.end(), handle) == foreign_.end()) TakeBack(handle, i);
        return;
      }
    return;
  }
  // A board that comes back (replugged, reconnected, reset) is on a page and
  // book nobody knows: the next transfer to each device selects both.
  ForgetAllSelections();
  // Nor is its EEPROM known: it may have been written elsewhere meanwhile.
  eepromCacheBase_ = 0;
  SetDeviceHandle(handle);
  if (!api_->refresh) return;
  const int count = ReadList();
  listReadingSeen_ = ListReadings().load();
  int index = 0;
  while (index < count && !(api_->getDevHandle && api_->getDevHandle(index) == handle)) ++index;
  if (index == count) {
    // Plugged again (or reconnected) since: a board at its device path
    // under another handle, taken when it is the same board.
    const int found = FindOwnPath(count);
    void* const at = found >= 0 && api_->getDevHandle ? api_->getDevHandle(found) : nullptr;
    if (at && !autoEnumerate_ && std::find(foreign_.begin(), foreign_.end(), at) == foreign_.end())
      TakeBack(at, found);
    else
      deviceIndex_ = index;
    return;
  }
  deviceIndex_ = index;
  platform::LogLine("Fetch device path name from HID");
  char16_t wide[256] = {};
  if (api_->getDevicePathName) api_->getDevicePathName(index, wide, sizeof wide);
  wide[255] = 0;
  platform::LogLine("Convert device path name to Unicode");
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    Utf16ToNarrow(wide, 256, devicePathName_, sizeof devicePathName_);
  }
  HIDCommandPacket appId = HIDCommandPacket::AppID();
  platform::LogLine("Execute AppID command via HID");
  ExecuteCommand(appId);
  // The board this window follows is the one its ID block names.
  std::string name;
  if (followsName_ && !BoardName(name) && ReadIdName(name)) {
    std::lock_guard<std::mutex> guard(pathMutex_);
    name_ = name;
    nameKnown_ = true;
  }
}

void TUSBI2C::Reacquire() {
  if (reacquireGuard_.exchange(true)) return;
  if (void* handle = deviceHandle_.load(); handle && !autoEnumerate_) {
    // The board the link has, acquired again after a refusal: a board that
    // refuses for a while is acquired again at every refusal (a stream's
    // reads included), so it is said at most once a second.
    LinkLocks lock(instanceLock_);
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextReacquireLine_) {
      nextReacquireLine_ = now + std::chrono::seconds(1);
      platform::LogLine(BoardLabel() + ": the board refused a command and was acquired again");
    }
    if (api_->getDevHandle && api_->getDevHandle(deviceIndex_.load()) != handle) {
      Follow();
    } else {
      ForgetAllSelections();
      eepromCacheBase_ = 0;
      HIDCommandPacket appId = HIDCommandPacket::AppID();
      ExecuteCommand(appId);
    }
  } else if (handle) {
    AcquireEVM(handle);
  } else if (autoEnumerate_) {
    // A board window's link stays with its own board: only a watcher re-lists.
    RefreshDeviceList();
  }
  reacquireGuard_ = false;
}

// ---- EEPROM and board commands ---------------------------------------------------

bool TUSBI2C::RawEEPROMRead(uint8_t* buffer, unsigned address, unsigned count) {
  count = std::min(count, HIDCommandPacket::kMaxRegisterData);
  if (address >= kEEPROMSize || address + count > kEEPROMSize) return false;
  if (!SelectI2C(kEEPROMDevice)) return false;
  HIDCommandPacket command = HIDCommandPacket::EEPROMRead(static_cast<uint16_t>(address), count);
  if (Exchange(command) != Answer::kDone) return false;
  if (count) std::memcpy(buffer, command.EEPROMData(), count);
  return true;
}

bool TUSBI2C::DirectEEPROMRead(uint8_t* buffer, unsigned address, unsigned count) {
  LinkLocks lock(instanceLock_);
  return OnceMoreIfTakenBack(
      [&] { return deviceHandle_.load() && Verify() && RawEEPROMRead(buffer, address, count); });
}

bool TUSBI2C::CachedEEPROMRead(uint8_t* buffer, unsigned address, unsigned count) {
  if (address + count > kEEPROMSize) return false;
  if (eepromCacheBase_ == 0 || address < eepromCacheBase_ ||
      address + count >= eepromCacheBase_ + eepromCacheLength_) {
    const unsigned length = std::min(48u, kEEPROMSize - address);
    if (!DirectEEPROMRead(eepromCache_, address, length)) return false;
    eepromCacheBase_ = address;
    eepromCacheLength_ = length;
  }
  std::memcpy(buffer, eepromCache_ + (address - eepromCacheBase_), count);
  return true;
}

bool TUSBI2C::ReadEEPROM(uint8_t* buffer, unsigned address, unsigned count, bool cached) {
  // A board read again before the EEPROM is reached: the image takes it.
  struct Apply {
    TUSBI2C* link;
    ~Apply() { link->ApplyHere(); }
  } apply{this};
  if (!cached) return DirectEEPROMRead(buffer, address, count);
  LinkLocks lock(instanceLock_);
  if (!deviceHandle_.load() || !Verify()) return false;
  // Longer requests are served through the window in pieces; a piece of
  // the window's full size always refills it from its own address.
  while (count > 0) {
    const unsigned piece = std::min(count, HIDCommandPacket::kMaxRegisterData);
    if (!CachedEEPROMRead(buffer, address, piece)) return false;
    buffer += piece;
    address += piece;
    count -= piece;
  }
  return true;
}

bool TUSBI2C::WriteEEPROM(const uint8_t* data, unsigned address, unsigned count) {
  struct Apply {
    TUSBI2C* link;
    ~Apply() { link->ApplyHere(); }
  } apply{this};
  LinkLocks lock(instanceLock_);
  const unsigned first = address, total = count;
  const bool ok = OnceMoreIfTakenBack([&] {
    if (!deviceHandle_.load() || !Verify() || first + total > kEEPROMSize) return false;
    bool written = true;
    for (unsigned done = 0; written && done < total;) {
      const unsigned piece = std::min(total - done, HIDCommandPacket::kMaxRegisterData);
      HIDCommandPacket command = HIDCommandPacket::EEPROMWrite(static_cast<uint16_t>(first + done), data + done, piece);
      written = SelectI2C(kEEPROMDevice) && Exchange(command) == Answer::kDone;
      done += piece;
    }
    return written;
  });
  eepromCacheBase_ = 0;
  // A new ID block renames the board this link follows.
  std::string name;
  if (ok && followsName_ && first < kBoardIdAddress + kBoardIdSize && first + total > kBoardIdAddress &&
      ReadIdName(name)) {
    std::lock_guard<std::mutex> guard(pathMutex_);
    name_ = name;
    nameKnown_ = true;
  }
  return ok;
}

bool TUSBI2C::ProgramEEPROM(const char* path) {
  if (!deviceHandle_.load() || !api_->programEeprom || !path) return false;
  std::scoped_lock lock(GlobalLock());
  std::string copy(path);
  return api_->programEeprom(deviceIndex_.load(), copy.data(), 18, kEEPROMDevice, 0);
}

bool TUSBI2C::SetControllerBits(uint16_t address, uint8_t mask, bool set) {
  HIDCommandPacket command = HIDCommandPacket::ControllerBits(address, mask, set);
  return ExecuteCommand(command);
}

bool TUSBI2C::SetBoardBits(uint8_t value, bool set) {
  HIDCommandPacket command = HIDCommandPacket::BoardBits(value, set);
  return ExecuteCommand(command);
}

unsigned TUSBI2C::GetSamplingRate() {
  uint32_t rate = 44100;
  if (!deviceHandle_.load() || !api_->getCurSamplingRate) return 44100;
  if (!api_->getCurSamplingRate(deviceIndex_.load(), 18, &rate)) return 44100;
  return rate;
}

uint16_t TUSBI2C::GetFirmwareVersion() {
  uint16_t vendor = 0, product = 0, version = 0;
  if (!deviceHandle_.load() || !api_->getDevInfo) return 0;
  if (!api_->getDevInfo(deviceIndex_.load(), &vendor, &product, &version)) return 0;
  return version;
}

int TUSBI2C::TCPConnect(const char* server, int port) {
  if (!api_->tcpConnect) return 0;
  std::string copy(server ? server : "");
  return api_->tcpConnect(copy.data(), port);
}

char* TUSBI2C::GetCodecLog() { return api_->getCodecLog ? api_->getCodecLog() : nullptr; }

// ---- register maps -----------------------------------------------------------------

bool TUSBI2C::LoadRegisterMap(const std::string& fileName, unsigned address) {
  const int slot = FindDevice(address);
  if (slot < 0) return false;
  // The old map goes first: a file that cannot be read must not leave it behind.
  delete registerMaps_[slot];
  registerMaps_[slot] = nullptr;
  auto* map = new TRegisterDescription(fileName);
  for (const std::string& warning : map->Warnings()) platform::LogLine("Register map " + warning);
  if (!map->IsValid()) {
    platform::LogLine("Cannot read the register map " + map->Error());
    delete map;
    return false;
  }
  registerMaps_[slot] = map;
  return true;
}

const TRegisterDescription* TUSBI2C::GetRegisterMap(unsigned address) const {
  const int slot = FindDevice(address);
  return slot < 0 ? nullptr : registerMaps_[slot];
}

void TUSBI2C::GetRegisterComments(std::vector<std::string>& lines, unsigned address, int page, int reg,
                                  int value) const {
  if (const TRegisterDescription* map = GetRegisterMap(address)) map->GetComments(lines, page, reg, value);
}

void TUSBI2C::GetRegisterDescription(std::vector<std::string>& lines, unsigned address, int page, int reg,
                                     int value) const {
  if (const TRegisterDescription* map = GetRegisterMap(address)) map->GetDescription(lines, page, reg, value);
}
