/*
 * The touch-screen block and its window. The window's controls change bits of page 103 registers,
 * and of page 3 registers through the hidden controls, by SetBits. ShowSettings sets the controls
 * back from the registers last read, with `loading` keeping that from writing them again. When
 * highlighted, the block runs its mode's script and then moves between a status read and a sample
 * read through StreamReport. Decode turns each sample into a point and, from the second valid one
 * on, draws a segment into both bitmaps on the GUI thread under `drawLock`. The window is built at
 * the first click and deleted with the block, which first clears the window's `block`.
 */
#include "diagram/touch_screen.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "diagram/control_layout.h"
#include "diagram/data_readouts.h"
#include "diagram/script_button.h"
#include "platform/gui/gui.h"
#include "registers/i2c_command.h"

namespace {

// Indexed by a slider value masked to 4 bits, so each 4-bit table has 16 entries; kReference
// serves the 2-bit reference field.
const char* const kPrecharge[16] = {"3 us",   "10 us",  "20 us",  "30 us",  "40 us",  "50 us",  "60 us",  "70 us",
                                    "80 us",  "90 us",  "100 us", "200 us", "300 us", "400 us", "500 us", "600 us"};
const char* const kSense[16] = {"3 us",   "100 us", "200 us", "300 us", "400 us", "500 us", "600 us", "700 us",
                                "800 us", "900 us", "1 ms",   "1.1 ms", "1.2 ms", "1.3 ms", "1.4 ms", "1.5 ms"};
const char* const kPanel[16] = {"10 us",  "20 us",  "30 us",  "40 us",  "50 us",  "60 us",  "70 us",  "80 us",
                                "90 us",  "100 us", "200 us", "300 us", "400 us", "500 us", "600 us", "700 us"};
const char* const kReference[4] = {"0 us", "100 us", "500 us", "1 ms"};
// Indexed by mode, in the order kNBM1, kNBM2, kNBM2IN12, kDS, since `scripts[mode]` picks one.
const char* const kScriptFiles[4] = {"QMX7120-P_NBM1.txt", "QMX7120-P_NBM2.txt", "QMX7120-P_NBM2_IN12.txt",
                                     "QMX7120-P_DSTouch.txt"};
// Rate in Hz given to RequestRefresh for every read of the stream.
constexpr int kRate = 50;

// The linked IN1/IN2 readout that NBM2 with IN1/IN2 feeds.
TIN1IN2Data* Readout(TGUIObject* target) { return dynamic_cast<TIN1IN2Data*>(target); }

// Shows the block's form image unscaled at its corner; the constructor fixes its size to that
// image.
class PaintBoxWidget : public QWidget {
 public:
  PaintBoxWidget(TTouchScreenForm* form, QWidget* parent) : QWidget(parent), form(form) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // The block's destructor clears `block` before deleting the form, and `formBitmap` belongs to
    // the block, so nothing is drawn once the block is going.
    if (!form->block) return;
    QPainter painter(this);
    painter.drawImage(0, 0, form->formBitmap.Image());
  }

 private:
  TTouchScreenForm* form;
};

QSlider* Track(QWidget* parent, int max) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(0, max);
  return slider;
}

}  // namespace

// -------------------------------------------------------------------- form

TTouchScreenForm::TTouchScreenForm(TTouchScreen* owner)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), block(owner), formBitmap(owner->FormBitmap()) {
  setWindowTitle(QStringLiteral("TouchScreenForm"));
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  top->addLayout(left);
  PaintBox = new PaintBoxWidget(this, this);
  // FormBitmap sizes the image to 256 square on first use, so the drawing area is that size.
  PaintBox->setFixedSize(formBitmap.Width(), formBitmap.Height());
  left->addWidget(PaintBox);
  Clear = new QPushButton(QStringLiteral("Clear"), this);
  left->addWidget(Clear);
  auto* right = new QVBoxLayout;
  top->addLayout(right);

  TouchDetectionOptions = new QGroupBox(QStringLiteral("Touch Detection"), this);
  auto* touch = new QGridLayout(TouchDetectionOptions);
  TouchDetection = new QCheckBox(QStringLiteral("Enabled"), TouchDetectionOptions);
  Precharge = Track(TouchDetectionOptions, 15);
  PrechargeText = new QLabel(kPrecharge[0], TouchDetectionOptions);
  Sense = Track(TouchDetectionOptions, 15);
  SenseText = new QLabel(kSense[0], TouchDetectionOptions);
  touch->addWidget(TouchDetection, 0, 0);
  touch->addWidget(Precharge, 1, 0);
  touch->addWidget(PrechargeText, 1, 1);
  touch->addWidget(Sense, 2, 0);
  touch->addWidget(SenseText, 2, 1);
  right->addWidget(TouchDetectionOptions);

  PanelVoltageOptions = new QGroupBox(QStringLiteral("Panel Voltage Stabilization"), this);
  auto* panel = new QGridLayout(PanelVoltageOptions);
  PanelStabilization = Track(PanelVoltageOptions, 7);
  PanelStabilizationText = new QLabel(kPanel[0], PanelVoltageOptions);
  DoubleSampleDuration = new QCheckBox(QStringLiteral("Double Sample Duration"), PanelVoltageOptions);
  DoubleSampleDuration->hide();
  panel->addWidget(PanelStabilization, 0, 0);
  panel->addWidget(PanelStabilizationText, 0, 1);
  right->addWidget(PanelVoltageOptions);

  ReferenceOptions = new QGroupBox(QStringLiteral("Reference"), this);
  auto* reference = new QGridLayout(ReferenceOptions);
  RefAlwaysOn = new QCheckBox(QStringLiteral("Always On"), ReferenceOptions);
  RefV1 = new QRadioButton(QStringLiteral("Int. 1.25V"), ReferenceOptions);
  RefV2 = new QRadioButton(QStringLiteral("Int. 2.50V"), ReferenceOptions);
  RefStabilization = Track(ReferenceOptions, 3);
  RefStabilizationText = new QLabel(kReference[0], ReferenceOptions);
  reference->addWidget(RefAlwaysOn, 0, 0);
  reference->addWidget(RefV1, 1, 0);
  reference->addWidget(RefV2, 1, 1);
  reference->addWidget(RefStabilization, 2, 0);
  reference->addWidget(RefStabilizationText, 2, 1);
  right->addWidget(ReferenceOptions);
  ReferenceOptions->hide();

  auto* modes = new QGroupBox(QStringLiteral("Mode"), this);
  auto* modeRow = new QHBoxLayout(modes);
  NBM1 = new QRadioButton(QStringLiteral("NBM1"), modes);
  NBM2 = new QRadioButton(QStringLiteral("NBM2"), modes);
  DS = new QRadioButton(QStringLiteral("DS"), modes);
  IN12 = new QCheckBox(QStringLiteral("IN1/2"), modes);
  Script = new QPushButton(QStringLiteral("Script"), modes);
  // Matches the block's starting mode kNBM1; IN1/2 applies only to NBM2, so it starts disabled.
  NBM1->setChecked(true);
  IN12->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{NBM1, NBM2, DS, IN12, Script}) modeRow->addWidget(w);
  right->addWidget(modes);

  XPYMOptions = new QGroupBox(QStringLiteral("XP && YM"), this);
  auto* xpym = new QVBoxLayout(XPYMOptions);
  XPPullUp = new QComboBox(XPYMOptions);
  for (const char* item : {"48k", "39k", "30k", "24k", "18k", "12k", "6k", "3k"}) XPPullUp->addItem(item);
  YMDriver = new QCheckBox(QStringLiteral("YM Driver On"), XPYMOptions);
  xpym->addWidget(XPPullUp);
  xpym->addWidget(YMDriver);
  right->addWidget(XPYMOptions);

  connect(TouchDetection, &QCheckBox::clicked, [this] { TouchDetectionClick(); });
  connect(Precharge, &QSlider::valueChanged, [this] { PrechargeChange(); });
  connect(Sense, &QSlider::valueChanged, [this] { SenseChange(); });
  connect(PanelStabilization, &QSlider::valueChanged, [this] { PanelStabilizationChange(); });
  connect(XPPullUp, &QComboBox::currentIndexChanged, [this] { XPPullUpChange(); });
  connect(YMDriver, &QCheckBox::clicked, [this] { YMDriverClick(); });
  connect(DoubleSampleDuration, &QCheckBox::clicked, [this] { DoubleSampleDurationClick(); });
  connect(RefAlwaysOn, &QCheckBox::clicked, [this] { RefAlwaysOnClick(); });
  connect(RefV1, &QRadioButton::clicked, [this] { RefV1Click(); });
  connect(RefV2, &QRadioButton::clicked, [this] { RefV2Click(); });
  connect(RefStabilization, &QSlider::valueChanged, [this] { RefStabilizationChange(); });
  connect(NBM1, &QRadioButton::clicked, [this] { NBM1Click(); });
  connect(NBM2, &QRadioButton::clicked, [this] { NBM2Click(); });
  connect(IN12, &QCheckBox::clicked, [this] { IN12Click(); });
  connect(DS, &QRadioButton::clicked, [this] { DSClick(); });
  connect(Script, &QPushButton::clicked, [this] {
    if (TI2CCommand* script = block ? block->CurrentScript() : nullptr) script->show();
  });
  connect(Clear, &QPushButton::clicked, [this] { ClearClick(); });
}

bool TTouchScreenForm::event(QEvent* e) {
  // Activating the window highlights the block as the pointer would, and mode 2 is what
  // SetTouchMode takes as highlighted, so the stream runs while the window is active; deactivating
  // drops back to mode 1.
  if (block && e->type() == QEvent::WindowActivate) {
    block->StartFade(kFadeEntered);
    block->SetMode(2, nullptr);
  } else if (block && e->type() == QEvent::WindowDeactivate) {
    block->StartFade(kFadeOutPending);
    block->SetMode(1, nullptr);
  }
  return QWidget::event(e);
}

void TTouchScreenForm::EnableOptions(bool flag) {
  TouchDetectionOptions->setEnabled(flag);
  PanelVoltageOptions->setEnabled(flag);
  XPYMOptions->setEnabled(flag);
}

// Inverted bit: checked clears 0x80 of register 25, the same test ShowSettings reads back.
// `clicked` comes only from the user or click(), not from setChecked, so no `loading` check is
// needed.
void TTouchScreenForm::TouchDetectionClick() { block->SetBits(103, 25, 0x80, TouchDetection->isChecked() ? 0 : 0x80); }
void TTouchScreenForm::TrackChange(QSlider* track, QLabel* text, const char* const* table, int mask, int page,
                                   int reg, int shift) {
  // Example: Precharge at 5 with mask 15 and shift 4 shows "50 us" and writes 0x50 under mask 0xF0
  // into page 103 register 23.
  const int p = track->value() & mask;
  text->setText(table[p]);
  // valueChanged also fires when ShowSettings sets the slider, so writes are skipped while
  // loading.
  if (!loading) block->SetBits(page, reg, uint8_t(mask << shift), uint8_t(p << shift));
}
void TTouchScreenForm::PrechargeChange() { TrackChange(Precharge, PrechargeText, kPrecharge, 15, 103, 23, 4); }
void TTouchScreenForm::SenseChange() { TrackChange(Sense, SenseText, kSense, 15, 103, 23, 0); }
void TTouchScreenForm::PanelStabilizationChange() {
  TrackChange(PanelStabilization, PanelStabilizationText, kPanel, 15, 103, 25, 0);
}
void TTouchScreenForm::XPPullUpChange() {
  // Index 3 ("24k") gives 0x30 in bits 4 to 6 of register 25.
  if (!loading) block->SetBits(103, 25, 0x70, uint8_t((XPPullUp->currentIndex() & 7) << 4));
}
void TTouchScreenForm::YMDriverClick() { block->SetBits(103, 27, 0x80, YMDriver->isChecked() ? 0x80 : 0); }
void TTouchScreenForm::DoubleSampleDurationClick() {
  block->SetBits(3, 5, 0x20, DoubleSampleDuration->isChecked() ? 0x20 : 0);
}
// Inverted like touch detection: checked clears 0x20.
void TTouchScreenForm::RefAlwaysOnClick() { block->SetBits(3, 6, 0x20, RefAlwaysOn->isChecked() ? 0 : 0x20); }
// Both reference buttons share bit 0x40: V1 checked clears it, V2 checked sets it.
void TTouchScreenForm::RefV1Click() { block->SetBits(3, 6, 0x40, RefV1->isChecked() ? 0 : 0x40); }
void TTouchScreenForm::RefV2Click() { block->SetBits(3, 6, 0x40, RefV2->isChecked() ? 0x40 : 0); }
void TTouchScreenForm::RefStabilizationChange() {
  // Mask 3 and shift 2 place the value in bits 2 and 3 of page 3 register 6.
  TrackChange(RefStabilization, RefStabilizationText, kReference, 3, 3, 6, 2);
}
void TTouchScreenForm::NBM1Click() {
  EnableOptions(true);
  IN12->setEnabled(false);
  block->SetTouchMode(TTouchScreen::kNBM1);
}
void TTouchScreenForm::NBM2Click() {
  EnableOptions(true);
  IN12->setEnabled(true);
  // Goes through IN12Click so that the box's state picks kNBM2 or kNBM2IN12.
  IN12Click();
}
void TTouchScreenForm::IN12Click() {
  block->SetTouchMode(IN12->isChecked() ? TTouchScreen::kNBM2IN12 : TTouchScreen::kNBM2);
}
void TTouchScreenForm::DSClick() {
  EnableOptions(false);
  IN12->setEnabled(false);
  block->SetTouchMode(TTouchScreen::kDS);
}
void TTouchScreenForm::ClearClick() {
  if (!block) return;
  block->ClearBitmap(block->BlockBitmap());
  // ClearBitmap repaints the block on its canvas too, so both views empty at once.
  block->ClearBitmap(formBitmap);
  PaintBox->update();
}

// ------------------------------------------------------------------- block

TTouchScreen::TTouchScreen(QWidget* owner, const float* rect, void* window, TScriptTransferCallback transfer,
                           int address)
    : TStreamingShape(0, 3, 0, 50, rect), address(address) {
  // A first size from the file's rectangle; Place resizes it to the placed rectangle.
  blockBitmap.SetSize(FileSide(rect[0], rect[2]), FileSide(rect[1], rect[3]), 0xFFFFFF);
  ClearBitmap(blockBitmap);
  SetHintText("Touchscreen: Page: 3, Register: 0, Length: 50");
  for (int i = 0; i < 4; ++i)
    scripts[i].Set(std::string("Codecs\\") + kScriptFiles[i], kScriptFiles[i], window, transfer, nullptr);
  if (owner) {
    activeBox = new QCheckBox(QStringLiteral("Active"), owner);
    activeBox->setChecked(true);
    activeBox->show();
    QObject::connect(activeBox.data(), &QCheckBox::clicked, [this] { ActiveClick(); });
  }
}

TTouchScreen::~TTouchScreen() {
  if (form) {
    // Keeps the form's handlers and paint from reaching the block while it is destroyed.
    form->block = nullptr;
    delete form;
  }
  // The QPointer is null if Qt already deleted the box with its owner, and deleting null does
  // nothing.
  delete activeBox.data();
}

TTouchScreenForm* TTouchScreen::Form() {
  if (form) return form;
  form = new TTouchScreenForm(this);
  // Settings may have been read before the window existed; they are shown now.
  ShowSettings();
  return form;
}

TCanvas& TTouchScreen::FormBitmap() {
  std::lock_guard<std::recursive_mutex> lock(drawLock);
  if (!formBitmapSized) {
    formBitmap.SetSize(kFormBitmapSide, kFormBitmapSide, 0xFFFFFF);
    formBitmapSized = true;
  }
  return formBitmap;
}

void TTouchScreen::Place(float s, int dx, int dy) {
  TStreamingShape::Place(s, dx, dy);
  {
    std::lock_guard<std::recursive_mutex> lock(drawLock);
    // A locked bitmap is left at its size; a resize otherwise clears the trace drawn so far.
    if (!blockBitmap.Locked()) {
      blockBitmap.SetSize(ImageWidth(), ImageHeight(), 0xFFFFFF);
      ClearBitmap(blockBitmap);
    }
  }
  PlaceBoxBeside(activeBox, placedPoints[1].x, placedPoints[1].y, 0, s, activeFit);
}

bool TTouchScreen::Click(int x, int y) {
  const bool hit = TStreamingShape::Click(x, y);
  if (hit) {
    std::lock_guard<std::recursive_mutex> lock(drawLock);
    // The lock is held while the window is built and shown, against a segment drawn meanwhile.
    Form()->show();
    form->raise();
  }
  return hit;
}

void TTouchScreen::SetActiveObjects(bool flag) {
  TStreamingShape::SetActiveObjects(flag);
  if (activeBox) activeBox->setEnabled(flag);
  ActiveClick();
}

void TTouchScreen::ActiveClick() {
  // With no box the block is always active; a disabled box counts as inactive even when checked.
  const bool active = activeBox ? activeBox->isChecked() && activeBox->isEnabled() : true;
  SetMode(active ? 1 : 0, nullptr);
  // An inert block takes no pointer, so nothing would end its stream later.
  if (!active) EndStream();
}

void TTouchScreen::DriveReadout(bool on) {
  TIN1IN2Data* readout = Readout(GetTarget(0));
  if (!readout) return;
  readout->SetStreaming(on);
  readout->SetDriven(on);
  // The readout stays highlighted for as long as this block feeds it.
  readout->StartFade(on ? kFadeEntered : kFadeOutPending);
  readout->SetMode(on ? 2 : 1, nullptr);
}

void TTouchScreen::SetTouchMode(int m) {
  // Leaving IN1/IN2 mode hands the readout back before the mode changes.
  if (mode == kNBM2IN12 && m != kNBM2IN12) DriveReadout(false);
  // Masked to 0..3 so `scripts[mode]` and every mode test stay in range.
  mode = m & 3;
  if (!refreshRequest) return;
  if (streaming) {
    streaming = false;
    StopOwnRefresh();
    // The calling thread waits 500 ms after stopping before a stream in the new mode starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A highlighted, unheld block restarts at once in the new mode.
  if (GetMode() == 2 && !StreamHeld()) OnHighlighted();
}

// A decode's fade step may have ended the hover, and the stream, before the
// next read is asked for.
void TTouchScreen::Request(int page, int reg, int count) {
  if (streaming) RequestRefresh(page, reg, count, kRate);
}

void TTouchScreen::OnHighlighted() {
  if (!refreshRequest) return;
  if (mode == kNBM2IN12) DriveReadout(true);
  // The stream reads what the mode's script sets up: one that has not ended
  // within its hold is stopped there (logged), and the stream starts.
  scripts[mode].Run(TScriptWindow::Overrun::Stop);
  streaming = true;
  // NBM1 starts on its status byte at page 3 register 14, the NBM2 modes on page 103 register 38;
  // DS reads its 4 sample bytes directly, with no status.
  if (mode == kNBM1) Request(3, 14, 1);
  else if (mode == kDS) Request(254, 1, 4);
  else Request(103, 38, 1);
}

void TTouchScreen::OnUnhighlighted() {
  streaming = false;
  if (mode == kNBM2IN12) DriveReadout(false);
  StopOwnRefresh();
}

uint8_t* TTouchScreen::Register(int page, int reg) {
  // Pages are 128 bytes each from page 3: page 103 register 38 lies at 100 * 128 + 38 = 12838. The
  // block's private buffer means no board image is bound.
  if (!data || data == PrivateData() || page < 3 || page > 255 || reg < 0 || reg > 127) return nullptr;
  return data + (page - 3) * 128 + reg;
}

void TTouchScreen::SetBits(int page, int reg, uint8_t mask, uint8_t value) {
  uint8_t* byte = Register(page, reg);
  if (!byte) return;
  *byte = uint8_t((*byte & ~mask) | (value & mask));
  if (write) write(user, 0, page, reg, 1);
}

void TTouchScreen::Refresh() {
  const uint8_t* r23 = Register(103, 23);
  if (!r23) return;
  // Offsets 0, 2 and 4 from register 23 are registers 23, 25 and 27.
  settings = {r23[0], r23[2], r23[4]};
  settingsRead = true;
  ShowSettings();
}

void TTouchScreen::ShowSettings() {
  if (!form || !settingsRead) return;
  const auto [r23, r25, r27] = settings;
  // The change handlers set the texts; the registers stay as they were read.
  form->loading = true;
  form->TouchDetection->setChecked(!(r25 & 0x80));
  form->XPPullUp->setCurrentIndex((r25 >> 4) & 7);
  form->PanelStabilization->setValue(r25 & 0x0F);
  form->Precharge->setValue(r23 >> 4);
  form->Sense->setValue(r23 & 0x0F);
  // The masked byte converts to true for any nonzero value.
  form->YMDriver->setChecked(r27 & 0x80);
  form->loading = false;
}

void TTouchScreen::OnRegisterChanged(int dev, int page, unsigned reg) {
  // Only registers 23 to 27 of page 103 carry the window's settings.
  if (dev == device && page == 103 && reg > 22 && reg <= 27) Refresh();
}

void TTouchScreen::StreamReport(int page, int, int) {
  if (!streaming) return;
  auto status = [&](int statusPage, int statusReg, int valuesPage, int count) {
    const uint8_t* byte = Register(statusPage, statusReg);
    if (!byte || (*byte & 0x02)) return;  // still converting: keep polling
    // Once the conversion is done, the values block from register 1 is asked for instead; the
    // status is asked for again only after that block is decoded.
    Request(valuesPage, 1, count);
  };
  // NBM1 goes status page 3, then 32 bytes of page 252, decode, status again. NBM2 goes page 103
  // status, then 16 bytes of page 251 (24 with IN1/IN2), decode, status again. DS reads page 254
  // and decodes each time.
  if (page == 3 && mode == kNBM1) status(3, 14, 252, 32);
  else if (page == 252 && mode == kNBM1) Decode(252), Request(3, 14, 1);
  else if (page == 103 && mode == kNBM2) status(103, 38, 251, 16);
  else if (page == 103 && mode == kNBM2IN12) status(103, 38, 251, 24);
  else if (page == 251 && (mode == kNBM2 || mode == kNBM2IN12)) Decode(251), Request(103, 38, 1);
  else if (page == 254 && mode == kDS) Decode(254), Request(254, 1, 4);
}

void TTouchScreen::Decode(int page) {
  const uint8_t* r = Register(page, 0);
  if (!r) return;
  // Big-endian: r[hi] is the high byte.
  auto word = [&](int hi, int lo) { return r[hi] * 256 + r[lo]; };
  int a, b;
  bool valid;
  if (page == 254) {
    // The low 7 bits of r[1] become bits 5 to 11 and the top 5 bits of r[2] the low bits: r[1] =
    // 0x12 and r[2] = 0x48 give 0x240 | 9 = 585.
    a = ((r[1] * 32) & 0xFFF) | (r[2] >> 3);
    b = ((r[3] * 32) & 0xFFF) | (r[4] >> 3);
    valid = a > 4 && b < 4092;
  } else {
    a = word(1, 2);
    // The y word sits at registers 17 and 18 of page 252 and at 9 and 10 of page 251.
    b = page == 252 ? word(17, 18) : word(9, 10);
    valid = a <= 4096 && b <= 4095;
    if (page == 251 && mode == kNBM2IN12)
      if (TIN1IN2Data* readout = Readout(GetTarget(0)))
        readout->SetValues(((r[17] * 256) & 0xFFF) | r[18], ((r[21] * 256) & 0xFFF) | r[22]);
  }
  // x is mirrored: a = 1000 gives x = 3096.
  const int x = 4096 - a, y = b;
  // The first valid sample after an invalid one only sets the start, so lifting the pen breaks the
  // trace and no segment joins strokes.
  if (valid && !lastValid) {
    lastX = x;
    lastY = y;
  } else if (valid) {
    pointX = x;
    pointY = y;
    penDown = 1;
    // Drawing, the fade step and the event run on the GUI thread, and the decoding thread waits
    // for them.
    gui::SendSync([this] {
      DrawNewSegment();
      FadeStep();
      SendEvent(kEventStateChanged);
    });
  }
  lastValid = valid;
}

void TTouchScreen::ClearBitmap(TCanvas& bitmap) {
  {
    std::lock_guard<std::recursive_mutex> lock(drawLock);
    TCanvasLock canvasLock(bitmap);
    // Order is drawLock, then the canvas lock, the same order that DrawSegment and Draw follow.
    canvasLock.Painter().fillRect(0, 0, bitmap.Width(), bitmap.Height(), Qt::white);
  }
  if (canvas) Paint(canvas);
}

void TTouchScreen::DrawSegment(TCanvas& bitmap, int x0, int y0, int x1, int y1) {
  std::lock_guard<std::recursive_mutex> lock(drawLock);
  TCanvasLock canvasLock(bitmap);
  QPainter& painter = canvasLock.Painter();
  const int w = bitmap.Width(), h = bitmap.Height();
  // Maps 0..4096 onto the bitmap with y flipped: with w = h = 256, x = 2048 gives 128 and y = 1024
  // gives 192.
  auto px = [w](int x) { return int(int64_t(w) * x / 4096); };
  auto py = [h](int y) { return h - int(int64_t(h) * y / 4096); };
  painter.setPen(QPen(QColor(0x00, 0x00, 0xFF), 2));
  painter.drawLine(px(x0), py(y0), px(x1), py(y1));
  // The top-left label is blanked and rewritten with each segment's end point.
  painter.fillRect(0, 0, 150, 20, Qt::white);
  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 0, 150, 20), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("X = %1, Y = %2").arg(x1).arg(y1));
}

void TTouchScreen::DrawNewSegment() {
  DrawSegment(blockBitmap, lastX, lastY, pointX, pointY);
  // FormBitmap sizes the form image if needed, so a window built later still shows every segment.
  DrawSegment(FormBitmap(), lastX, lastY, pointX, pointY);
  if (form) form->PaintBox->update();
  // The end point becomes the start of the next segment.
  lastX = pointX;
  lastY = pointY;
  ++segments;
}

void TTouchScreen::Draw(TCanvas* target) {
  std::lock_guard<std::recursive_mutex> lock(drawLock);
  TStreamingShape::Draw(target);
  // The trace is drawn at the 2-pixel inset of the placed rectangle.
  target->Painter().drawImage(ImageLeft(), ImageTop(), blockBitmap.Image());
  if (form) form->PaintBox->update();
}
