/*
 * Implements the dialog interface with Qt's message boxes, file dialogs and text prompt, and
 * converts the bar-separated filter form into Qt's ";;" form. Dialogs() returns one Qt instance
 * built on first use, unless SetDialogs installed a replacement. The pointer is not owned, so a
 * replacement must outlive its use, and nullptr brings back the Qt instance. The base class
 * supplies Warning and Confirm, so a replacement must override only the pure methods.
 */
#include "platform/gui/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Forwards each call to the matching Qt helper, converting std::string arguments and results
// through QString.
class QtDialogs final : public IDialogs {
 public:
  void Message(QWidget* parent, const std::string& caption, const std::string& text) override {
    QMessageBox::information(parent, QString::fromStdString(caption), QString::fromStdString(text));
  }
  void Warning(QWidget* parent, const std::string& caption, const std::string& text) override {
    QMessageBox::warning(parent, QString::fromStdString(caption), QString::fromStdString(text));
  }
  // Returns exec()'s result unchanged, for the caller to compare with QDialog::Accepted.
  int RunModal(QDialog* dialog) override { return dialog->exec(); }
  std::string OpenFile(QWidget* parent, const std::string& caption, const std::string& filter) override {
    // A cancelled dialog gives an empty QString, which becomes the empty name the interface
    // promises.
    return QFileDialog::getOpenFileName(parent, QString::fromStdString(caption), QString(),
                                        QString::fromStdString(QtFileFilter(filter)))
        .toStdString();
  }
  std::string SaveFile(QWidget* parent, const std::string& caption, const std::string& filter,
                       const std::string& initial, const std::string& suffix) override {
    // A dialog object rather than the static helper, because the default suffix and the non-native
    // option must be set before exec.
    QFileDialog dialog(parent, QString::fromStdString(caption), QString::fromStdString(initial),
                       QString::fromStdString(QtFileFilter(filter)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(suffix));
    // A platform's own dialog asks about the name as typed and gets the
    // suffix only afterwards: Qt's dialog adds it before it asks.
    if (!suffix.empty()) dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Rejected, or accepted with no file selected, both read as cancelled and give "".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return dialog.selectedFiles().constFirst().toStdString();
  }
  bool InputQuery(QWidget* parent, const std::string& caption, const std::string& prompt,
                  std::string& value) override {
    bool ok = false;
    QString text = QInputDialog::getText(parent, QString::fromStdString(caption), QString::fromStdString(prompt),
                                         QLineEdit::Normal, QString::fromStdString(value), &ok);
    // `value` is overwritten only on OK, so Cancel leaves the caller's text as it was.
    if (ok) value = text.toStdString();
    return ok;
  }
};

// Function-local static: built on the first call rather than at static initialisation, and shared
// by every caller while no replacement is set.
QtDialogs& Real() {
  static QtDialogs dialogs;
  return dialogs;
}

// Non-owning replacement set by SetDialogs; null means the Qt instance is used.
IDialogs* current = nullptr;

}  // namespace

// Default for replacements: a warning falls back to Message, so a replacement that only records
// messages sees warnings too.
void IDialogs::Warning(QWidget* parent, const std::string& caption, const std::string& text) {
  Message(parent, caption, text);
}

// Not pure, so a replacement that does not override Confirm still shows the real Qt box here.
bool IDialogs::Confirm(QWidget* parent, const std::string& caption, const std::string& text) {
  return QMessageBox::warning(parent, QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

IDialogs& Dialogs() { return current ? *current : Real(); }

void SetDialogs(IDialogs* dialogs) { current = dialogs; }

// Example: "Text files (*.txt)|*.txt|All|*.*;*.bak" gives "Text files (*.txt);;All (*.* *.bak)".
// The first description loses its own "(*.txt)" and trailing space and gets the given pattern
// back; the second has no parenthesis and only gains its pattern, with ';' turned to ' '.
std::string QtFileFilter(const std::string& filter) {
  // Pairs of description and pattern; Qt wants the patterns inside the description.
  std::string out;
  size_t pos = 0;
  // `<=` lets an empty field after a final bar be visited; setting pos to size + 1 is what ends
  // the loop.
  while (pos <= filter.size()) {
    size_t bar = filter.find('|', pos);
    std::string description = filter.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
    std::string pattern;
    if (bar != std::string::npos) {
      size_t next = filter.find('|', bar + 1);
      pattern = filter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
      pos = next == std::string::npos ? filter.size() + 1 : next + 1;
    } else {
      pos = filter.size() + 1;
    }
    // An empty pair, as from an empty filter or doubled bars, adds nothing, so "" gives "".
    if (description.empty() && pattern.empty()) continue;
    // Qt separates patterns with spaces where this form uses semicolons.
    for (char& c : pattern)
      if (c == ';') c = ' ';
    // The pattern given decides what matches; a description's own "(...)" is only text.
    if (size_t paren = description.rfind('('); paren != std::string::npos && !pattern.empty()) {
      description.resize(paren);
      while (!description.empty() && description.back() == ' ') description.pop_back();
    }
    // Qt separates filters with ";;", so none goes before the first.
    if (!out.empty()) out += ";;";
    out += description;
    if (!pattern.empty()) out += " (" + pattern + ")";
  }
  return out;
}
