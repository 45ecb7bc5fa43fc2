// The link to one evaluation board: binds the access library, frames every
// register, EEPROM and board operation as a command packet, switches the
// codec's page and book, keeps one register image per declared device, and
// runs a worker thread for device discovery (a watcher link) or for the
// periodic refresh of one register block (a board window's link).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/register_image.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "platform/thread.h"

// Status codes handed to the connect callback.
enum : int {
  kLinkBoardListed = 1,
  kLinkHandleCleared = 6,
  kLinkReadFailed = 12,
  kLinkWriteFailed = 20,
  kLinkCommandDone = 32,
  kLinkCountChanged = 512,
  kLinkListingEnds = 1024,
  // The board came back (or was replaced by the same board) and was read
  // again: the image's owner takes it (ApplyRefresh) and shows it.
  kLinkBoardBack = 2048,
};

class TRegisterDescription;

typedef void (*TUSBI2CConnectCallback)(void* context, const char* devicePathName, int deviceIndex, int status);
typedef void (*TUSBI2CWriteCallback)(void* context, const uint8_t* data, unsigned address, unsigned book,
                                     unsigned page, unsigned reg, unsigned count);
typedef int (*TUSBI2CRefreshCallback)(void* context, unsigned address, unsigned book, unsigned page,
                                      unsigned reg, unsigned count);

// Appends "From DLL: " and the text to the log.
void UsbLogCallback(char* text);

// One command packet; the reply is read back into the same bytes.
struct HIDCommandPacket {
  static constexpr int kSize = 64;
  static constexpr unsigned kMaxRegisterData = 48;
  static constexpr unsigned kMaxCommandRead = 56;

  uint8_t bytes[kSize] = {};

  uint8_t Length() const { return bytes[0]; }
  uint8_t Status() const { return bytes[3]; }
  // Register data (commands and replies) and EEPROM data.
  uint8_t* Data() { return bytes + 8; }
  uint8_t* EEPROMData() { return bytes + 10; }

  static HIDCommandPacket I2CSelect(uint8_t deviceAddress);
  static HIDCommandPacket AppID();
  static HIDCommandPacket I2CWrite(uint8_t reg, const uint8_t* data, unsigned count);
  static HIDCommandPacket I2CRead(uint8_t reg, unsigned count);
  static HIDCommandPacket SPIWrite(uint8_t key, const uint8_t* data, unsigned count);
  static HIDCommandPacket SPIRead(uint8_t key, unsigned count);
  static HIDCommandPacket SPICommandRead(uint8_t command, unsigned count);
  static HIDCommandPacket EEPROMWrite(uint16_t address, const uint8_t* data, unsigned count);
  static HIDCommandPacket EEPROMRead(uint16_t address, unsigned count);
  static HIDCommandPacket ControllerBits(uint16_t address, uint8_t mask, bool set);
  static HIDCommandPacket BoardBits(uint8_t value, bool set);

  // SPI register keys of the two conventions (addresses 0 and 1).
  static uint8_t SPIWriteKey(unsigned address, unsigned reg);
  static uint8_t SPIReadKey(unsigned address, unsigned reg);

 private:
  static HIDCommandPacket Header(uint8_t length, uint8_t commandClass, uint8_t operation, uint8_t byte7);
};

class TUSBI2C : public platform::TThread {
 public:
  static constexpr int kSlots = 16;
  static constexpr unsigned kPageBytes = 128;
  static constexpr unsigned kBookBytes = 0x8000;
  static constexpr unsigned kNotPaged = 256;
  static constexpr int kMaxAttempts = 100001;
  // How long one command may keep retrying a board that does not answer.
  static constexpr std::chrono::milliseconds kCommandTimeBudget{250};

  // Loads the access library and starts the thread. `autoEnumerate`: the
  // thread polls the device list (a watcher) instead of idling.
  explicit TUSBI2C(bool autoEnumerate);
  // Stops the thread if the owner has not, then frees images and library.
  ~TUSBI2C() override;

  // The library file every new link loads ("quillbus.dll", mapped to
  // libquillbus.so); tests point it elsewhere.
  static void SetLibraryName(const std::string& name);
  bool LibraryLoaded() const { return libraryOk_; }
  // Terminate and wait (keeping the caller's wait pump running).
  void Stop();

  void SetConnectCallback(void* context, TUSBI2CConnectCallback callback);
  void SetWriteCallback(void* context, TUSBI2CWriteCallback callback);
  // The path buffer itself, as the connect callback gets it: read it on the
  // link's thread. Other threads take a copy.
  const char* GetDevicePathName() const { return devicePathName_; }
  std::string CopyDevicePathName() const;
  void* GetDeviceHandle() const { return deviceHandle_.load(); }
  // False in a window without a board: transfers are skipped, not refused.
  bool HasBoard() const { return deviceHandle_.load() != nullptr; }
  int GetDeviceIndex() const { return deviceIndex_.load(); }

  // Device slots and register images.
  void AddDevice(unsigned address, unsigned books, unsigned pages);
  int FindDevice(unsigned address) const;
  int GetDeviceCount() const { return deviceCount_; }
  unsigned SlotAddress(int slot) const { return slot >= 0 && slot < deviceCount_ ? unsigned(slotAddresses_[slot]) : 0; }
  // The byte of (book, page, register) in the device's image; null for an
  // undeclared address or a place outside the image.
  uint8_t* GetRegisterImage(unsigned address, unsigned book, unsigned page, unsigned reg);
  // Size of the device's image in bytes (0 when undeclared).
  unsigned GetImageSize(unsigned address) const;
  // Pages and books the device's image holds (1 page for an unpaged device).
  unsigned GetImagePages(unsigned address) const;
  unsigned GetImageBooks(unsigned address) const;
  // The page (book) the device was last given; after a failed select, the
  // one that select named, which the next transfer selects again.
  unsigned GetPage(unsigned address) const;
  unsigned GetBook(unsigned address) const;
  // Whether register 0 selects the device's page, and register 127 of page 0 its book.
  bool IsPaged(unsigned address) const;
  bool IsBooked(unsigned address) const;
  // Places a script where the device is now: its book and page, and whether it has them.
  void PlaceScript(unsigned address, ScriptPlace& place) const;

  bool ExecuteCommand(HIDCommandPacket& packet);
  // `landed`, when given, counts the bytes of the block the board took: a
  // block longer than one command can fail after its first commands landed.
  // What the board takes and gives is noted in the register image's record
  // of the board (link/register_image.h).
  bool WriteRegisters(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                      unsigned count, unsigned* landed = nullptr);
  bool ReadRegisters(uint8_t* buffer, unsigned address, unsigned book, unsigned page, unsigned reg,
                     unsigned count);

  // ---- every writer of the register image goes through these
  struct TImageWrite {
    bool ok = false;       // the board took the whole block (or there is no board: the image took it)
    unsigned landed = 0;   // bytes the board took, from the first
    bool noBoard = false;  // a window without a board: nothing was sent
    bool gone = false;     // the board is gone: nothing was sent, and the user was told once
  };
  // The image of `imageAddress` already holds the bytes (book, page, reg ..
  // reg + count - 1) as a writer means them (a widget, the inspector): they
  // go to the board at `address` (0 for "Use SPI on EVM"); those the board
  // does not take show what it holds again.
  TImageWrite WriteImage(unsigned imageAddress, unsigned address, unsigned book, unsigned page, unsigned reg,
                         unsigned count);
  // `data` to the board at `address`; the image takes what the board took,
  // each byte where it landed. From any thread; `data` may lie in the image.
  TImageWrite WriteBlock(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                         unsigned count);
  // Reads into `buffer` (and the image). A read that fails gives `buffer`
  // the image's last known values where the block lies in one page of it
  // (`lastKnown`).
  bool ReadBlock(uint8_t* buffer, unsigned address, unsigned book, unsigned page, unsigned reg, unsigned count,
                 bool* lastKnown = nullptr);
  // The board holds `data` at (book, page, reg) though nothing was read: a
  // device whose value travels in the register byte (0x70).
  void HoldsValues(unsigned address, unsigned book, unsigned page, unsigned reg, const uint8_t* data,
                   unsigned count);
  // Until it is read, the board holds what the images hold now.
  void AdoptImage() { image_.Adopt(); }
  // While "Use SPI on EVM" reaches the codec `imageAddress` through
  // `linkAddress`, what that address takes and gives is the codec's
  // (imageAddress 0 or equal: no longer).
  void SetImageAlias(unsigned linkAddress, unsigned imageAddress);
  // The address whose image what `address` takes and gives lands in.
  unsigned ImageAddress(unsigned address) const;
  const TRegisterImage& Image() const { return image_; }

  // ---- the board this link follows
  // A board window's link: it reads the board's ID block when it takes a
  // board, and takes back only a board with the same name.
  void SetFollowsBoardName(bool on) { followsName_ = on; }
  // The board's name from its ID block ("" untagged); false until read.
  bool BoardName(std::string& name) const;
  // The board is gone from the library's list: nothing is sent to it until
  // it (the same board) comes back.
  bool BoardGone() const { return gone_.load(); }
  // A board the link has and can reach.
  bool BoardPresent() const { return HasBoard() && !gone_.load(); }

  // Thread, discovery and refresh.
  bool StartRefresh(unsigned address, unsigned book, unsigned page, unsigned reg, unsigned count, int rate,
                    void* context, TUSBI2CRefreshCallback callback);
  void StopRefresh();
  void SetDeviceHandle(void* handle);
  void RefreshDeviceList();
  void AcquireEVM(void* handle);
  void Reacquire();
  // The thread that owns the images (a board window's GUI thread): what
  // the board takes and gives on other threads (refresh passes, the
  // plug-in's writer) reaches the images when that thread applies it
  // (ApplyRefresh); on its own thread every transfer applies it at its end.
  // Without an owner, every transfer applies it on its own thread.
  void SetImageOwner();
  // The images take what the board took and gave since; false when nothing waited.
  bool ApplyRefresh();
  // Whether the last refresh pass read every byte of its block.
  bool LastPassRead() const { return lastPassRead_.load(); }
  int GetPeriod() const { return period_.load(); }
  bool IsRefreshing() const { return active_.load(); }

  // EEPROM and board commands.
  bool ReadEEPROM(uint8_t* buffer, unsigned address, unsigned count, bool cached);
  bool WriteEEPROM(const uint8_t* data, unsigned address, unsigned count);
  bool ProgramEEPROM(const char* path);
  bool SetControllerBits(uint16_t address, uint8_t mask, bool set);
  bool SetBoardBits(uint8_t value, bool set);
  unsigned GetSamplingRate();
  uint16_t GetFirmwareVersion();
  int TCPConnect(const char* server, int port);
  // Text allocated with malloc; the caller frees it. Null without a library.
  char* GetCodecLog();

  // Register maps, one per device slot. Replaces the map of the slot with
  // that address (nothing for an undeclared one); a file that cannot be read
  // is logged and leaves the slot without a map. True when a map was loaded.
  bool LoadRegisterMap(const std::string& fileName, unsigned address);
  // The map's comment and description lines (none without a map).
  void GetRegisterComments(std::vector<std::string>& lines, unsigned address, int page, int reg, int value) const;
  void GetRegisterDescription(std::vector<std::string>& lines, unsigned address, int page, int reg,
                              int value) const;
  const TRegisterDescription* GetRegisterMap(unsigned address) const;

  // The process-wide lock every exchange takes before the link's own.
  static platform::TCriticalSection& GlobalLock();

 protected:
  void Execute() override;
  void DoTerminate() override;

 private:
  struct Api;
  struct RefreshBlock {
    unsigned address = 0, book = 0, page = 0, reg = 0, count = 0;
  };

  void Report(int status);
  // One command exchange's status: sent and answered with 0, refused
  // (answered with a non-zero status), or not answered at all.
  enum class Answer { kDone, kRefused, kFailed };
  Answer Exchange(HIDCommandPacket& command);
  // Reacquire after a refusal; false when another plug (or none) came of it.
  bool Reacquired();
  // After a reading of the library's list: the board is still at its index, or is followed.
  void CheckIndex();
  // The link's thread between passes: a board unplugged or plugged again
  // while nothing was sent is noticed, and one that came back is read.
  void WatchBoard();
  // One refresh pass's reads; true when every byte of the block was read.
  bool RefreshBlockRead(const RefreshBlock& block);
  // A select of the I2C device; false when it was not answered with 0.
  bool SelectI2C(unsigned address);
  bool SwitchBook(unsigned address, unsigned book, unsigned page);
  bool SelectPageAndBook(unsigned address, unsigned book, unsigned page);
  // The selection of these slots (-1: none) must be sent again.
  void ForgetSelection(int pagedSlot, int bookedSlot);
  void ForgetAllSelections();
  // Under the link's locks, before a transfer to the board: false when the
  // board is gone (nothing is to be sent). A board that came back is read
  // again here first, unless the link's thread has done it.
  bool Verify();
  // The board is not at its index in the library's list: looks for it by
  // its handle, else for the board at its device path.
  void Follow();
  // Another plug at this link's device path: taken when its ID block names
  // the same board (its registers are then read again before anything is
  // written to it); true when taken.
  bool TakeBack(void* handle, int index);
  void MarkGone();
  // `op` (a whole transfer, under the locks), and once more when the board
  // came back during it.
  template <class Op>
  bool OnceMoreIfTakenBack(Op&& op);
  // Reads the pages the image held from a board that came back.
  void ReadAgain();
  // The name a log line gives the board: its ID name, else its device path.
  std::string BoardLabel() const;
  // Reads the ID block of the board at the link's handle (no verification).
  bool ReadIdName(std::string& name);
  TImageWrite WriteFrom(int imageSlot, const uint8_t* data, unsigned address, unsigned book, unsigned page,
                        unsigned reg, unsigned count);
  // One register command (at most 48 bytes) behind its selects; `select`:
  // the write of a page or book select itself.
  bool WriteCommand(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                    unsigned count, bool select);
  bool WriteLocked(const uint8_t* data, unsigned address, unsigned book, unsigned page, unsigned reg,
                   unsigned count, unsigned* landed, bool select = false);
  bool ReadLocked(uint8_t* buffer, unsigned address, unsigned book, unsigned page, unsigned reg, unsigned count);
  // The images take the board now, on the thread that owns them (or any, without an owner).
  void ApplyHere();
  // The index of the board whose device path is this link's (-1: none of `count`).
  int FindOwnPath(int count);
  ScriptPlace PlaceOf(unsigned address, unsigned book, unsigned page) const;
  // A failed transfer that a board refused (not one skipped for want of a board).
  bool Refused(bool ok) const;
  void FetchPathName(int index);
  void RefreshPass();
  bool DirectEEPROMRead(uint8_t* buffer, unsigned address, unsigned count);
  bool RawEEPROMRead(uint8_t* buffer, unsigned address, unsigned count);
  bool CachedEEPROMRead(uint8_t* buffer, unsigned address, unsigned count);
  int PagedSlot(unsigned address) const;
  int BookedSlot(unsigned address) const;
  // The library's list was read again (by any link) since this link last looked at its index.
  static std::atomic<uint64_t>& ListReadings();
  int ReadList();

  std::atomic<unsigned> lastPagedDevice_{0};
  int pagedAddresses_[kSlots];
  int bookedAddresses_[kSlots];
  unsigned pageCache_[kSlots] = {};
  unsigned bookCache_[kSlots] = {};
  // False once a select of the slot failed: the board may be elsewhere.
  bool pageSure_[kSlots] = {true, true, true, true, true, true, true, true,
                            true, true, true, true, true, true, true, true};
  bool bookSure_[kSlots] = {true, true, true, true, true, true, true, true,
                            true, true, true, true, true, true, true, true};
  // The images and what the board holds: one owner, one rule.
  TRegisterImage image_;
  int deviceCount_ = 0;
  std::atomic<int> period_{500};

  TUSBI2CRefreshCallback refreshCallback_ = nullptr;
  TUSBI2CWriteCallback writeCallback_ = nullptr;
  TUSBI2CConnectCallback connectCallback_ = nullptr;
  void* refreshContext_ = nullptr;
  void* writeContext_ = nullptr;
  void* connectContext_ = nullptr;
  std::mutex refreshMutex_;  // guards the block and the refresh callback pair
  RefreshBlock refreshBlock_;
  std::atomic<bool> lastPassRead_{false};
  // The thread that owns the images; none: whichever made the transfer.
  std::atomic<std::thread::id> imageOwner_{};
  // The last command went unanswered for its whole time (under the locks).
  bool unanswered_ = false;
  // When a re-acquire after a refusal may next be said in the log.
  std::chrono::steady_clock::time_point nextReacquireLine_{};
  // Boards taken back so far (under the locks).
  uint64_t takeBacks_ = 0;
  // Set while the selects of a command sent again go out (under the locks).
  bool selectsOnce_ = false;

  platform::TLibrary library_;
  Api* api_ = nullptr;
  bool libraryOk_ = false;
  std::atomic<void*> deviceHandle_{nullptr};
  std::atomic<int> deviceIndex_{0};
  const bool autoEnumerate_;
  std::atomic<bool> reacquireGuard_{false};
  int lastDeviceCount_ = 0;
  // The board is not in the library's list (guarded by the locks; read anywhere).
  std::atomic<bool> gone_{false};
  // Its registers are to be read again before anything is written to it.
  std::atomic<bool> readAgain_{false};
  bool followsName_ = false;
  // The board's name from its ID block, once read (guarded by pathMutex_).
  bool nameKnown_ = false;
  std::string name_;
  // Plugs found at this link's path that name another board: never taken.
  std::vector<void*> foreign_;
  uint64_t listReadingSeen_ = 0;
  // When a board gone from the list may next be looked for.
  static constexpr std::chrono::milliseconds kBoardSearchPeriod{500};
  std::chrono::steady_clock::time_point nextBoardSearch_{};
  // The handle and device path of each board of the watcher's last listing.
  std::vector<std::pair<void*, std::string>> listed_;
  // The handle and path at `index` of the library's current list.
  std::pair<void*, std::string> BoardAt(int index);
  mutable platform::TCriticalSection instanceLock_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopRequested_{false};
  platform::TEvent stoppedEvent_;
  platform::TEvent wakeEvent_;
  mutable std::mutex pathMutex_;
  char devicePathName_[256] = {};
  uint8_t eepromCache_[48] = {};
  unsigned eepromCacheBase_ = 0;
  unsigned eepromCacheLength_ = 0;  // shorter than 48 only at the top of the EEPROM
  int slotAddresses_[kSlots] = {};
  // The first slot declared for each address, and its paged and booked slot (-1: none).
  int8_t slotOf_[256], pagedSlotOf_[256], bookedSlotOf_[256];
  TRegisterDescription* registerMaps_[kSlots] = {};  // owned
};
