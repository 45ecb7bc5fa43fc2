/*
 * Shows the coefficient listing of an array of biquad sections in an editable text box, and lets
 * the user change the coefficients, change the sections' bit resolution and save the text.
 * ShowCoefficients keeps the array pointer and fills the box from CoefficientListing. Pressing
 * Enter in the box parses the whole text back into those same sections, shows the listing again
 * with the caret kept in place, then calls the changed handler if one is set. Leaving the
 * resolution field sets the bits of every section and redraws the listing. Until ShowCoefficients
 * has been given an array, parsing does nothing and a resolution edit only rewrites the field.
 */
#include "codec/filter/coeff_display_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <charconv>

#include "codec/filter/biquad.h"
#include "codec/filter/coefficient_text.h"
#include "platform/file.h"
#include "platform/gui/dialogs.h"
#include "platform/text.h"

namespace {
// Number of sections that ResolutionExit updates, so any array passed to ShowCoefficients must
// hold at least this many.
constexpr int kSections = 40;

bool IsEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }
}  // namespace

TCoeffDisplayForm::TCoeffDisplayForm(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("CoeffDisplayForm");
  setWindowTitle("Coefficients");
  setFixedSize(538, 442);
  setFont(QFont("Tahoma", 8));

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setGeometry(8, 37, 522, 389);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->installEventFilter(this);

  StaticText1 = new QLabel("Resolution:", this);
  StaticText1->move(8, 14);
  Resolution = new QLineEdit("16", this);
  Resolution->setObjectName("Resolution");
  Resolution->setGeometry(72, 10, 33, 21);
  StaticText2 = new QLabel("Bits", this);
  StaticText2->move(111, 14);
  Save = new QPushButton("  Save", this);
  Save->setObjectName("Save");
  Save->setGeometry(455, 6, 75, 25);

  connect(Resolution, &QLineEdit::editingFinished, this, [this] { ResolutionExit(); });
  connect(Save, &QPushButton::clicked, this, [this] { SaveClick(); });
}

bool TCoeffDisplayForm::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the memo are checked; every other event goes on to the base filter.
  if (watched == Memo && event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
    ParseCoefficients();
    return true;  // no line break
  }
  return QWidget::eventFilter(watched, event);
}

void TCoeffDisplayForm::ShowCoefficients(TBiquad** sections) {
  // A null array keeps the previous array, if any, and leaves the text unchanged.
  if (!sections) return;
  filters = sections;
  // The field shows section 0's bits only; ResolutionExit gives every section the same value.
  Resolution->setText(QString::number(unsigned(filters[0]->bits)));
  std::string text = CoefficientListing(filters);
  // Carriage returns are dropped and one trailing newline removed so that the memo ends without an
  // empty last line; SaveClick puts "\r\n" back after each line.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Memo->setPlainText(QString::fromStdString(text));
}

void TCoeffDisplayForm::ParseCoefficients() {
  if (!filters) return;
  ::ParseCoefficients(Memo->toPlainText().toStdString(), filters);
  // The caret is read before the text is replaced. It is then clamped to characterCount minus 1,
  // the last valid position, because the new listing may be shorter.
  const int caret = Memo->textCursor().position();
  ShowCoefficients(filters);
  QTextCursor cursor = Memo->textCursor();
  cursor.setPosition(std::min(caret, Memo->document()->characterCount() - 1));
  Memo->setTextCursor(cursor);
  // Runs after the redisplay, so the handler sees the parsed values.
  if (changed) changed();
}

void TCoeffDisplayForm::ResolutionExit() {
  const std::string text = Resolution->text().trimmed().toStdString();
  int value = 0;
  const char* end = text.data() + text.size();
  // A leading '+' is skipped because from_chars rejects it. " +12 " is trimmed and parsed as 12;
  // "12x" fails because stop is not at the end.
  const auto [stop, error] = std::from_chars(text.data() + (!text.empty() && text[0] == '+'), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    Dialogs().Warning(this, "Error", "'" + text + "' is not a valid integer value");
    return;
  }
  // Out-of-range numbers are clamped, not rejected, and the field shows the clamped value.
  value = std::clamp(value, TBiquad::kMinBits, TBiquad::kMaxBits);
  Resolution->setText(QString::number(value));
  // The field can be edited before any sections are shown; in that case only the field changes.
  if (!filters) return;
  for (int i = 0; i < kSections; ++i) filters[i]->SetBits(value);
  ShowCoefficients(filters);
}

void TCoeffDisplayForm::SaveClick() {
  // The default extension joins a name that has none in the dialog, before
  // it asks about replacing the file.
  const std::string name =
      Dialogs().SaveFile(this, "Save", "Text files|*.txt|All files|*.*", "Coefficients.txt", "txt");
  if (name.empty()) return;
  std::string text, problem;
  // Each text block becomes one line ending in "\r\n", the last one included.
  for (QTextBlock block = Memo->document()->begin(); block.isValid(); block = block.next())
    text += block.text().toStdString() + "\r\n";
  if (!platform::WriteFile(name, text, problem, platform::Links::kFollow))
    Dialogs().Warning(this, "Error", "Cannot create file " + platform::Quote(name) + ": " + problem + ".");
}
