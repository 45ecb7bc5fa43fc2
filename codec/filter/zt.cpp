/*
 * A biquad filter designer window made of a Bode plot, a parameter grid with one row per section,
 * and sample-rate, volume and codec controls. The constructor creates kFilters sections and one
 * writer thread that they all share. It also lays per-row check boxes and combo boxes over grid
 * cells as children of the grid's viewport. An edit in the grid, in a row control or in the
 * coefficient window designs the affected section again. RefreshGrid, RepaintPlot and
 * RebuildCoefficients then bring the grid, the plot and the listing back in step. SetSampleRate
 * designs every section anew. The grid stores no values of its own: the delegate reads and writes
 * through the tool, and an edit is applied only when Enter ended it.
 */
#include "codec/filter/zt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "codec/filter/coeff_display_form.h"
#include "codec/filter/coefficient_text.h"
#include "codec/filter/truncate.h"
#include "platform/gui/dialogs.h"
#include "platform/log.h"

namespace {

// TypeChange stores the combo box index as the section's type, so this order fixes the type
// numbers.
const char* const kTypeItems[] = {"EQ", "High Pass", "Low Pass", "Treble Shelf", "Bass Shelf", "Phase Shift", "Notch"};
// TypeChange stores the combo box index as the subtype, so this order fixes the subtype numbers.
const char* const kSubtypeItems[] = {"Butterworth 1", "Butterworth 2", "Bessel 2", "Linkwitz Riley 2", "Variable Q 2"};
// Columns 4 to 7 hold the editable values. Column 1 sits under the two row check boxes, and
// columns 8 and 9 show "?".
const char* const kHeaders[] = {"No.", "Enable", "Type", "SubType", "Fc [Hz]", "Gain [dB]", "BW [Hz]", "Q", "S", "O"};
const int kColumnWidths[] = {32, 48, 128, 128, 60, 60, 60, 60, 16, 16};
// Starting centre frequencies, one per row, repeating every ten rows; SetSampleRate scales them by
// fs/44100.
const double kBaseFrequencies[] = {20, 40, 100, 200, 400, 1000, 2000, 4000, 10000, 20000};
// One colour per row, repeating every ten rows like the frequencies.
const TColor kCursorColours[] = {0x0000FF, 0x008080, 0x008000, 0x808000, 0xFF0000,
                                 0xFF00FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xF0CAA6};
// Used both as the radio button labels and, through strtod, as the rates that are applied, so each
// label is exactly the rate it sets.
const char* const kQMX7120Rates[] = {"32728.498046875", "47605.0880681818"};

// Removes spaces and tabs at both ends only, so "  12\t" becomes "12". Text with nothing else
// gives an empty string, which ClampInt and ClampDouble reject.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value cells' editor: knows which key ended the edit, and reads and
// applies values through the tool (nothing is stored in the model).
class TParameterDelegate : public QStyledItemDelegate {
 public:
  TParameterDelegate(TZT* tool, QObject* parent) : QStyledItemDelegate(parent), tool(tool) {}

  // The editor's text comes from the section, not from the cell, so it matches the current design.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      line->setText(QString::fromStdString(tool->ParametersGetEditText(index.column(), index.row())));
  }
  // Hands the text to the tool, which applies it only if Enter ended the edit and otherwise
  // restores the grid.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      tool->ParametersSetEditText(index.column(), index.row(), line->text().toStdString());
  }

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override {
    // Seen before the base commits the edit on Enter.
    if (event->type() == QEvent::KeyPress) tool->ParametersKeyPress(static_cast<QKeyEvent*>(event)->key());
    // Each key press first updates the tool's Enter flag; the base then decides whether the edit
    // is committed.
    return QStyledItemDelegate::eventFilter(editor, event);
  }

 private:
  // Not owned; the delegate is parented to the grid.
  TZT* tool;
};

// The print button's bitmap, drawn here so that it needs no icon theme: a
// sheet going into a printer and one coming out.
QIcon PrinterGlyph() {
  // Matches the 18 by 18 icon size set on the button. The transparent fill means only the drawn
  // shapes show.
  QPixmap glyph(18, 18);
  glyph.fill(Qt::transparent);
  QPainter p(&glyph);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.setBrush(Qt::white);
  // Half-pixel coordinates place the 1-pixel outlines on pixel centres so that their edges stay
  // sharp.
  p.drawRect(QRectF(4.5, 1.5, 9, 6));
  p.setBrush(QColor(0xA0, 0xA0, 0xA0));
  p.drawRoundedRect(QRectF(1.5, 6.5, 15, 7), 1.5, 1.5);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 11.5, 9, 5));
  p.setPen(QPen(QColor(0x20, 0xA0, 0x20), 2));
  p.drawPoint(QPointF(14, 9));
  return QIcon(glyph);
}

}  // namespace

TZT::TZT(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("ZT");
  setWindowTitle("Orvane Biquad Coefficient Calculator");
  setFixedSize(843, 516);

  BodePlot = new TBodePlotBox(this, this);
  BodePlot->setObjectName("BodePlot");
  BodePlot->setGeometry(8, 8, 827, 337);
  OrvaneLogo = new QLabel(this);
  OrvaneLogo->setObjectName("OrvaneLogo");
  OrvaneLogo->hide();
  OrvaneLogo->setEnabled(false);

  // Ten columns; SetFilterCount sets the number of rows.
  Parameters = new QTableWidget(0, 10, this);
  Parameters->setObjectName("Parameters");
  Parameters->setGeometry(8, 357, 641, 151);
  Parameters->setFont(QFont("Tahoma", 8));
  // The titles are the grid's fixed row: its font too (a header view takes
  // its own from the platform otherwise).
  Parameters->horizontalHeader()->setFont(Parameters->font());
  Parameters->verticalHeader()->hide();
  // The 18-pixel rows are what PlaceRowControls sizes its controls for: 13-pixel check boxes
  // placed 2 pixels below the top of the row.
  Parameters->verticalHeader()->setDefaultSectionSize(18);
  Parameters->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Any key starts an edit, but only cells that RefreshGrid marked editable open an editor.
  Parameters->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  Parameters->setItemDelegate(new TParameterDelegate(this, Parameters));
  for (int c = 0; c < 10; ++c) {
    Parameters->setHorizontalHeaderItem(c, new QTableWidgetItem(kHeaders[c]));
    Parameters->setColumnWidth(c, kColumnWidths[c]);
  }
  // Mouse tracking sends moves with no button held, which ParametersMouseMove uses to show the
  // combo box under the pointer.
  Parameters->viewport()->setMouseTracking(true);
  // The viewport filter receives mouse moves and resizes, and the grid filter receives key
  // presses; both are handled in eventFilter.
  Parameters->viewport()->installEventFilter(this);
  Parameters->installEventFilter(this);
  // The row controls are children of the viewport, not cell widgets, so they must be moved again
  // whenever scrolling shifts the cells.
  connect(Parameters->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceRowControls(); });
  connect(Parameters->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceRowControls(); });

  StaticText1 = new QLabel("Fs:", this);
  StaticText1->move(708, 360);
  SampleRateEdit = new QLineEdit(this);
  SampleRateEdit->setObjectName("SampleRateEdit");
  SampleRateEdit->setGeometry(728, 357, 71, 21);
  // Leaving this edit applies its rate again, which designs every filter
  // anew: it takes the focus only when clicked, never because the window
  // was activated or a grid editor closed.
  SampleRateEdit->setFocusPolicy(Qt::ClickFocus);
  StaticText2 = new QLabel("[Hz]", this);
  StaticText2->move(805, 360);

  GroupBox1 = new QGroupBox("Graph", this);
  GroupBox1->setGeometry(728, 415, 107, 60);
  Gain = new QCheckBox("Gain", GroupBox1);
  Gain->setObjectName("Gain");
  Gain->setChecked(true);
  Gain->move(8, 16);
  Phase = new QCheckBox("Phase", GroupBox1);
  Phase->setObjectName("Phase");
  Phase->setChecked(true);
  Phase->move(8, 36);

  CoeffButton = new QPushButton("Coeff", this);
  CoeffButton->setObjectName("CoeffButton");
  CoeffButton->setGeometry(728, 483, 71, 25);
  // A bitmap button: 30 pixels hold a printer, not the word.
  Print = new QPushButton(this);
  Print->setObjectName("Print");
  Print->setIcon(PrinterGlyph());
  Print->setIconSize(QSize(18, 18));
  Print->setToolTip("Print");
  Print->setAccessibleName("Print");
  Print->setGeometry(805, 479, 30, 29);

  Volume = new QSlider(Qt::Vertical, this);
  Volume->setObjectName("Volume");
  // 176 half-dB steps, since VolumeChange maps position v to 24 - v/2 dB: 0 gives +24, 175 gives
  // -63.5, and 48 gives 0 to match the "0" in EditVolume.
  Volume->setRange(0, 175);
  Volume->setValue(48);
  // +24 dB at the top: Up and the wheel turned up step towards it.
  Volume->setInvertedAppearance(true);
  Volume->setInvertedControls(true);
  // One tick every 16 positions, which is every 8 dB.
  Volume->setTickInterval(16);
  Volume->setTickPosition(QSlider::TicksBothSides);
  Volume->setGeometry(655, 351, 45, 130);
  EditVolume = new QLineEdit("0", this);
  EditVolume->setObjectName("EditVolume");
  EditVolume->setGeometry(655, 487, 40, 21);
  StaticText3 = new QLabel("dB", this);
  StaticText3->move(699, 490);

  QMX7120Fs = new QGroupBox("Sample Rate", this);
  QMX7120Fs->setObjectName("QMX7120Fs");
  QMX7120Fs->setGeometry(702, 351, 133, 60);
  // Both buttons call the same handler, which applies whichever button is checked.
  for (int k = 0; k < 2; ++k) {
    QMX7120FsItems[k] = new QRadioButton(kQMX7120Rates[k], QMX7120Fs);
    QMX7120FsItems[k]->move(8, 16 + 20 * k);
    connect(QMX7120FsItems[k], &QRadioButton::clicked, this, [this] { QMX7120FsClick(); });
  }
  // The first rate is checked from the start but applied only when CheckCodecName matches a name.
  QMX7120FsItems[0]->setChecked(true);

  UpdateCodec = new QPushButton("Update", this);
  UpdateCodec->setObjectName("UpdateCodec");
  UpdateCodec->setGeometry(728, 390, 71, 21);

  plotCanvas = nullptr;
  plotCanvasImage.SetView(BodePlot);
  printer = std::make_unique<QPrinter>(QPrinter::HighResolution);

  // One writer shared by every section; SetAsyncWrite can detach the sections from it.
  writer = std::make_unique<TRefreshEVMThread>();
  for (unsigned i = 0; i < kFilters; ++i) {
    filters[i] = new TBiquad(int(i));
    filters[i]->writer = writer.get();

    // Parented to the viewport, the controls scroll with the cells and are clipped to them.
    QWidget* grid = Parameters->viewport();
    enableBoxes[i] = new QCheckBox(grid);
    enableBoxes[i]->setObjectName(QString("Enable%1").arg(i));
    enableBoxes[i]->hide();
    secondBoxes[i] = new QCheckBox(grid);
    secondBoxes[i]->setObjectName(QString("Second%1").arg(i));
    // Enabled only while its row is enabled; see EnableClick and SetRowEnabled.
    secondBoxes[i]->setEnabled(false);
    secondBoxes[i]->hide();
    typeBoxes[i] = new QComboBox(grid);
    typeBoxes[i]->setObjectName(QString("Type%1").arg(i));
    for (const char* item : kTypeItems) typeBoxes[i]->addItem(item);
    typeBoxes[i]->setMaxVisibleItems(4);
    typeBoxes[i]->hide();
    subtypeBoxes[i] = new QComboBox(grid);
    subtypeBoxes[i]->setObjectName(QString("Subtype%1").arg(i));
    for (const char* item : kSubtypeItems) subtypeBoxes[i]->addItem(item);
    subtypeBoxes[i]->setMaxVisibleItems(5);
    // Enabled only for high-pass and low-pass types, as TypeChange sets it.
    subtypeBoxes[i]->setEnabled(false);
    subtypeBoxes[i]->hide();

    // clicked and activated fire only on user action, so setChecked in SetRowEnabled does not run
    // EnableClick.
    connect(enableBoxes[i], &QCheckBox::clicked, this, [this, i] { EnableClick(i); });
    connect(secondBoxes[i], &QCheckBox::clicked, this, [this, i] { SecondClick(i); });
    connect(typeBoxes[i], &QComboBox::activated, this, [this, i] { TypeChange(i, false); });
    connect(subtypeBoxes[i], &QComboBox::activated, this, [this, i] { TypeChange(i, true); });
  }

  coefficientWindow = new TCoeffDisplayForm(this);
  // After the coefficient window parses new values, the plot and the grid are redrawn from the
  // sections.
  coefficientWindow->SetChangedHandler([this] {
    RepaintPlot();
    RefreshGrid();
  });

  connect(SampleRateEdit, &QLineEdit::editingFinished, this, [this] { SampleRateEditExit(); });
  connect(Gain, &QCheckBox::clicked, this, [this] { RepaintPlot(); });
  connect(Phase, &QCheckBox::clicked, this, [this] { RepaintPlot(); });
  connect(CoeffButton, &QPushButton::clicked, this, [this] { CoeffButtonClick(); });
  connect(Print, &QPushButton::clicked, this, [this] { PrintClick(); });
  connect(Volume, &QSlider::valueChanged, this, [this] { VolumeChange(); });
  connect(EditVolume, &QLineEdit::editingFinished, this, [this] { EditVolumeExit(); });
  connect(UpdateCodec, &QPushButton::clicked, this, [this] { UpdateCodecClick(); });

  // Needs coefficientWindow to exist already, because SetSampleRate ends by rebuilding the
  // listing. It designs every section and fills the plot, the grid and the listing.
  SetSampleRate(sampleRate);
  SetFilterCount(filterCount);
  // An empty name hides the sample-rate group.
  CheckCodecName("");
}

// The writer is reset before the sections are deleted, because the sections hold raw pointers to
// it.
TZT::~TZT() {
  writer.reset();  // wakes the thread and waits for it
  delete coefficientWindow;
  coefficientWindow = nullptr;
  for (TBiquad*& filter : filters) {
    delete filter;
    filter = nullptr;
  }
}

// ---- operations of the codec instance ---------------------------------------------------

void TZT::SetResolution(int bits) {
  // The field shows section 0's bits after SetBits and is then disabled, so only this call sets
  // the resolution from now on.
  for (TBiquad* filter : filters) filter->SetBits(bits);
  coefficientWindow->Resolution->setText(QString::number(unsigned(filters[0]->bits)));
  coefficientWindow->Resolution->setEnabled(false);
}

void TZT::SetSampleRate(double fs) {
  // A rate that is not finite, or is zero or negative, is logged and dropped, and nothing else
  // changes.
  if (!std::isfinite(fs) || fs <= 0) {
    platform::LogLine("Filter tool: sample rate " + ShortestDecimal(fs) + " ignored");
    return;
  }
  sampleRate = fs;
  freqMax = fs / 2;
  // A zoomed range starting at or above the new half rate has nothing left
  // to show and would turn the axis round: it starts from the lowest
  // frequency again.
  if (freqMin >= freqMax) freqMin = std::min(10.0, freqMax / 10);
  for (unsigned i = 0; i < kFilters; ++i) {
    // Each cursor is placed at its base frequency and 0 dB.
    const double f0 = kBaseFrequencies[i % 10];
    int x, y;
    FreqGainToPixel(f0, 0, x, y);
    cursors[i].SetColour(kCursorColours[i % 10]);
    cursors[i].SetPosition(float(x), float(y));
    // For example, row 5 has a base of 1000 Hz; at 48000 Hz that gives fc of about 1088.4 Hz and a
    // bandwidth of about 217.7 Hz, designed at 0 dB gain.
    const double fc = fs * (1 / 44100.0) * f0;
    filters[i]->Design(fc, 0.2 * fc, fs, 0.0, true);
  }
  RepaintPlot();
  RefreshGrid();
  RebuildCoefficients();
  SampleRateEdit->setText(QString::fromStdString(ShortestDecimal(fs)));
}

void TZT::SetWriteCallback(void* context, TBiquadWriteCallback callback) { writer->SetCallback(context, callback); }

// When manual is true, the Update button is shown and the sections lose the writer, so their
// changes are sent only through UpdateCodecClick.
void TZT::SetAsyncWrite(bool manual) {
  UpdateCodec->setVisible(manual);
  for (TBiquad* filter : filters) filter->writer = manual ? nullptr : writer.get();
}

void TZT::SetFilterCount(unsigned n) {
  // Clamped to kFilters. PlaceRowControls hides the controls of any rows beyond the count.
  filterCount = std::min(n, kFilters);
  Parameters->setRowCount(int(filterCount));
  RefreshGrid();
  RepaintPlot();
}

void TZT::CheckCodecName(const std::string& name) {
  codecName = name;
  // A substring match, so any name containing "QMX7120" shows the group. The handler applies the
  // checked rate, which designs every section anew.
  const bool visible = name.find("QMX7120") != std::string::npos;
  QMX7120Fs->setVisible(visible);
  if (visible) QMX7120FsClick();
}

void TZT::PlaceCursors() {
  for (unsigned i = 0; i < filterCount; ++i) {
    // Only the cursors of enabled, designed sections move; the others stay where they are.
    if (!filters[i]->enabled || !filters[i]->designed) continue;
    int x, y;
    FreqGainToPixel(filters[i]->fc, filters[i]->gain, x, y);
    cursors[i].SetPosition(float(x), float(y));
  }
}

// ---- parse and clamp ---------------------------------------------------------------------

bool TZT::ClampDouble(const std::string& text, double min, double max, double& value) {
  const std::string t = Trimmed(text);
  double parsed = 0;
  const char* end = t.data() + t.size();
  const char* begin = t.data() + (!t.empty() && t[0] == '+');
  const auto [stop, error] = std::from_chars(begin, end, parsed);
  // Empty text, trailing characters and NaN are rejected and leave value untouched. An infinity
  // that parses is clamped to a bound.
  if (t.empty() || error != std::errc() || stop != end || std::isnan(parsed)) return false;
  value = std::clamp(parsed, min, std::max(min, max));  // a tiny rate gives max < min
  return true;
}

bool TZT::ClampInt(const std::string& text, int min, int max, int& value) {
  const std::string t = Trimmed(text);
  long long parsed = 0;
  const char* end = t.data() + t.size();
  const char* begin = t.data() + (!t.empty() && t[0] == '+');
  const auto [stop, error] = std::from_chars(begin, end, parsed);
  if (t.empty() || error != std::errc() || stop != end) return false;
  // Parsing into long long lets text such as "99999999999" clamp to max instead of failing. Text
  // past the long long range gives an error and is rejected.
  value = int(std::clamp<long long>(parsed, min, std::max(min, max)));
  return true;
}

bool TZT::ClampIntEdit(QLineEdit* edit, int min, int max, int& value) {
  const bool converted = ClampInt(edit->text().toStdString(), min, max, value);
  // The field is always rewritten: with the clamped number, or on failure with the value passed
  // in, which ClampInt leaves unchanged.
  edit->setText(QString::number(value));
  return converted;
}

// ---- the grid -----------------------------------------------------------------------------

bool TZT::ParametersCanEdit(int column, int row) const {
  // Only columns 4 to 7 can be edited. Bandwidth is editable only for EQ and notch, and Q only for
  // high-pass or low-pass with the variable Q subtype.
  if (row < 0 || unsigned(row) >= filterCount || column < 4 || column > 7) return false;
  const TBiquad& f = *filters[row];
  if (column == 6) return f.type == kBiquadEQ || f.type == kBiquadNotch;
  if (column == 7) return (f.type == kBiquadHighPass || f.type == kBiquadLowPass) && f.subtype == kVariableQ2;
  return true;
}

void TZT::RefreshGrid() {
  const QColor grey(0x80, 0x80, 0x80);
  for (unsigned r = 0; r < filterCount; ++r) {
    const TBiquad& f = *filters[r];
    // A section that is not designed shows "Custom" and "N/A" instead of its values.
    const bool designed = f.designed;
    // Creates each cell's item the first time it is needed, then sets its text, its grey or black
    // colour and whether it can be edited.
    auto cell = [&](int column, const std::string& text, bool greyed = false) {
      QTableWidgetItem* item = Parameters->item(int(r), column);
      if (!item) {
        item = new QTableWidgetItem;
        Parameters->setItem(int(r), column, item);
      }
      item->setText(QString::fromStdString(text));
      item->setForeground(greyed ? grey : QColor(Qt::black));
      Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
      if (ParametersCanEdit(column, int(r))) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
    };
    cell(0, Format("%i", int(r + 1)));
    // Left empty because the enable and second check boxes are drawn over this column.
    cell(1, "");
    cell(2, designed ? typeBoxes[r]->currentText().toStdString() : "Custom");
    cell(3, designed ? subtypeBoxes[r]->currentText().toStdString() : "N/A", !subtypeBoxes[r]->isEnabled());
    cell(4, designed ? Format("%i", TruncInt32(f.fc)) : "N/A");
    cell(5, designed ? Format("%.1f", f.gain) : "N/A");
    cell(6, designed ? Format("%i", TruncInt32(f.bandwidth)) : "N/A", f.type != kBiquadEQ && f.type != kBiquadNotch);
    cell(7, designed ? Format("%.3f", f.q) : "N/A",
         !((f.type == kBiquadHighPass || f.type == kBiquadLowPass) && f.subtype == kVariableQ2));
    cell(8, "?");
    cell(9, " ?");
  }
  // Controls are placed again because the number of rows may have changed.
  PlaceRowControls();
}

void TZT::PlaceRowControls() {
  // Goes over all kFilters rows so that the controls of rows beyond filterCount are hidden.
  for (unsigned i = 0; i < kFilters; ++i) {
    if (i >= filterCount) {
      enableBoxes[i]->hide();
      secondBoxes[i]->hide();
      typeBoxes[i]->hide();
      subtypeBoxes[i]->hide();
      continue;
    }
    // visualRect uses viewport coordinates, the same as the controls' parent, and it follows
    // scrolling.
    const QRect box = Parameters->visualRect(Parameters->model()->index(int(i), 1));
    enableBoxes[i]->setGeometry(box.left() + 10, box.top() + 2, 13, 13);
    secondBoxes[i]->setGeometry(box.left() + 30, box.top() + 2, 13, 13);
    enableBoxes[i]->show();
    secondBoxes[i]->show();
    const QRect type = Parameters->visualRect(Parameters->model()->index(int(i), 2));
    // The combo boxes cover their cells but are only moved here; ParametersMouseMove decides which
    // one is visible.
    typeBoxes[i]->setGeometry(type.left() + 2, type.top(), type.width(), type.height());
    const QRect sub = Parameters->visualRect(Parameters->model()->index(int(i), 3));
    subtypeBoxes[i]->setGeometry(sub.left() + 2, sub.top(), sub.width(), sub.height());
  }
}

std::string TZT::ParametersGetEditText(int column, int row) const {
  if (row < 0 || unsigned(row) >= filterCount) return {};
  const TBiquad& f = *filters[row];
  switch (column) {
    case 4: return Format("%i", TruncInt32(f.fc));
    case 5: return Format("%.1f", f.gain);
    case 6: return Format("%i", TruncInt32(f.bandwidth));
    case 7: return Format("%.3f", f.q);
    // Any other column gives the cell's current text.
    default: return Parameters->item(row, column) ? Parameters->item(row, column)->text().toStdString() : "";
  }
}

// Set on every key press, so a key typed after Enter clears the flag again.
void TZT::ParametersKeyPress(int key) { enterPressed = key == Qt::Key_Return || key == Qt::Key_Enter; }

void TZT::ParametersSetEditText(int column, int row, const std::string& text) {
  if (row < 0 || unsigned(row) >= filterCount || column < 4 || column > 7) return;
  // An edit ended some other way is discarded, and RefreshGrid puts back the text of the section's
  // values.
  if (!enterPressed) {
    RefreshGrid();
    return;
  }
  TBiquad& f = *filters[row];
  // The current values are the defaults, so text that fails to parse leaves the field unchanged
  // and the section is designed again as it was.
  int fc = TruncInt32(f.fc);
  int bandwidth = TruncInt32(f.bandwidth);
  double gain = f.gain;
  double q = f.q;
  switch (column) {
    case 4:
      // Frequency is clamped to 10 Hz through half the rate; at 44100 Hz, "30000" becomes 22050.
      if (ClampInt(text, 10, TruncInt32(sampleRate / 2), fc)) f.fc = fc;
      break;
    case 5:
      if (ClampDouble(text, gainBottom, gainTop, gain)) f.gain = gain;
      break;
    case 6:
      // Bandwidth is clamped to 2 Hz through a quarter of the rate.
      if (ClampInt(text, 2, TruncInt32(sampleRate / 4), bandwidth)) f.bandwidth = bandwidth;
      break;
    case 7:
      if (ClampDouble(text, 0.001, 1000, q)) f.q = q;
      break;
  }
  // The section is designed again even when parsing failed.
  f.Design(f.fc, f.bandwidth, sampleRate, f.gain, false);
  RefreshGrid();
  int x, y;
  // The cursor is placed with the integer fc from ClampInt.
  FreqGainToPixel(fc, f.gain, x, y);
  cursors[row].SetPosition(float(x), float(y));
  RepaintPlot();
  RebuildCoefficients();
  // The device update comes last, after the design, the plot and the listing are current.
  f.UpdateDevice();
}

void TZT::ParametersMouseMove(int x, int y) {
  // At most one combo box is shown: the type box under the pointer, or the subtype box if that one
  // is enabled. Every other row's boxes are hidden.
  const QModelIndex index = Parameters->indexAt(QPoint(x, y));
  QComboBox* selected = nullptr;
  if (index.isValid() && unsigned(index.row()) < filterCount) {
    if (index.column() == 2) selected = typeBoxes[index.row()];
    if (index.column() == 3 && subtypeBoxes[index.row()]->isEnabled()) selected = subtypeBoxes[index.row()];
  }
  for (unsigned i = 0; i < filterCount; ++i) {
    if (typeBoxes[i] != selected) typeBoxes[i]->hide();
    if (subtypeBoxes[i] != selected) subtypeBoxes[i]->hide();
  }
  if (selected) selected->show();
}

bool TZT::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Parameters->viewport() && event->type() == QEvent::MouseMove) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    ParametersMouseMove(pos.x(), pos.y());
  }
  if (watched == Parameters && event->type() == QEvent::KeyPress)
    ParametersKeyPress(static_cast<QKeyEvent*>(event)->key());
  // A resize changes where the cells lie, so the controls are placed again.
  if ((watched == Parameters || watched == Parameters->viewport()) && event->type() == QEvent::Resize)
    PlaceRowControls();
  return QWidget::eventFilter(watched, event);
}

void TZT::showEvent(QShowEvent* event) {
  // The flag is set before the base handler runs and before any pending plot is drawn.
  shown.store(true);
  QWidget::showEvent(event);
  if (plotDue) BodePlotPaint();  // changed while hidden, or never drawn
}

void TZT::hideEvent(QHideEvent* event) {
  shown.store(false);
  QWidget::hideEvent(event);
}

// ---- row controls -------------------------------------------------------------------------

void TZT::EnableClick(unsigned i) {
  // Controls of rows beyond the count are hidden; this guard ignores any signal from them.
  if (i >= filterCount) return;
  filters[i]->SetEnabled(enableBoxes[i]->isChecked());
  // The second box can be used only while its row is enabled.
  secondBoxes[i]->setEnabled(enableBoxes[i]->isChecked());
  RepaintPlot();
  RefreshGrid();
  RebuildCoefficients();
}

void TZT::SecondClick(unsigned i) {
  if (i >= filterCount) return;
  // The section itself is unchanged; only the plot and the listing are redrawn.
  RepaintPlot();
  RebuildCoefficients();
}

void TZT::TypeChange(unsigned i, bool subtype) {
  if (i >= filterCount) return;
  TBiquad& f = *filters[i];
  if (subtype) {
    // The combo box index becomes the section's subtype or type directly.
    f.subtype = subtypeBoxes[i]->currentIndex();
  } else {
    f.type = typeBoxes[i]->currentIndex();
    // A subtype can be chosen only for high-pass and low-pass.
    subtypeBoxes[i]->setEnabled(f.type == kBiquadHighPass || f.type == kBiquadLowPass);
  }
  f.Design(f.fc, f.bandwidth, sampleRate, f.gain, false);
  RefreshGrid();
  RepaintPlot();
  RebuildCoefficients();
}

// No range check on i. Because setChecked emits no clicked signal, nothing is redrawn here, so
// callers must refresh the plot, the grid and the listing themselves.
void TZT::SetRowEnabled(unsigned i, bool on) {
  filters[i]->SetEnabled(on);
  enableBoxes[i]->setChecked(on);
  secondBoxes[i]->setEnabled(on);
}

void TZT::RebuildCoefficients() { coefficientWindow->ShowCoefficients(filters); }

// ---- other handlers ---------------------------------------------------------------------

void TZT::SampleRateEditExit() {
  // Starts from the current rate, so invalid text writes that rate back and nothing is designed. A
  // valid rate is clamped, so "200000" applies 196000.
  int rate = TruncInt32(sampleRate);
  if (ClampIntEdit(SampleRateEdit, 4000, 196000, rate)) SetSampleRate(rate);
}

void TZT::CoeffButtonClick() {
  // The listing is rebuilt before the window is shown so that it matches the current sections.
  coefficientWindow->ShowCoefficients(filters);
  coefficientWindow->show();
}

void TZT::PrintClick() {
  QPrintDialog dialog(printer.get(), this);
  if (Dialogs().RunModal(&dialog) != QDialog::Accepted) return;
  // Prints the whole window as an image, scaled to fit the page while keeping its aspect ratio.
  // For example, 843 by 516 on a 4800-wide page becomes about 4800 by 2938. setWindow maps image
  // pixels onto that viewport.
  const QImage image = grab().toImage();
  QPainter painter;
  if (!painter.begin(printer.get())) {
    Dialogs().Warning(this, "Print", "Printing failed.");
    return;
  }
  const QRect page = painter.viewport();
  const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
  painter.setViewport(page.x(), page.y(), size.width(), size.height());
  painter.setWindow(image.rect());
  painter.drawImage(0, 0, image);
  painter.end();
}

void TZT::VolumeChange() {
  // Position 48 gives 0 dB and 49 gives -0.5 dB.
  volumeDb = 24 - Volume->value() * 0.5;
  EditVolume->setText(QString::fromStdString(ShortestDecimal(volumeDb)));
  RefreshGrid();
}

void TZT::EditVolumeExit() {
  double db = volumeDb;
  // Invalid text restores the current volume.
  if (!ClampDouble(EditVolume->text().toStdString(), -63.5, 24, db)) {
    EditVolume->setText(QString::fromStdString(ShortestDecimal(volumeDb)));
    return;
  }
  // The slider's position is the volume: a value between two of its steps
  // shows, and is, the step it lands on, even when the slider stays.
  const int position = TruncInt32((24 - db) * 2);
  // setValue with the same value emits no valueChanged, so VolumeChange is called directly to show
  // the step's value.
  if (Volume->value() == position) VolumeChange();
  else Volume->setValue(position);
}

void TZT::QMX7120FsClick() {
  // The label string is parsed, so the rate applied is exactly the one shown.
  for (int k = 0; k < 2; ++k)
    if (QMX7120FsItems[k]->isChecked()) SetSampleRate(std::strtod(kQMX7120Rates[k], nullptr));
}

void TZT::UpdateCodecClick() {
  // Guards against a writer that has already been reset.
  if (!writer) return;
  // Each queued section sits between batch start and end markers. Every enabled section among all
  // kFilters is sent with its N0 to N2 and D0 to D2, including rows beyond filterCount.
  writer->Queue(TRefreshEVMThread::kBatchStart, nullptr, nullptr, false);
  for (unsigned i = 0; i < kFilters; ++i) {
    const TBiquad& f = *filters[i];
    if (!f.enabled) continue;
    const int32_t num[3] = {f.N0, f.N1, f.N2};
    const int32_t den[3] = {f.D0, f.D1, f.D2};
    writer->Queue(i, num, den, false);
  }
  writer->Queue(TRefreshEVMThread::kBatchEnd, nullptr, nullptr, false);
}
