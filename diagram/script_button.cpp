#include "diagram/script_button.h"

#include <QPainter>
#include <QProgressBar>
#include <set>

#include "common/canvas.h"

#include "platform/gui/dialogs.h"
#include "platform/library.h"
#include "platform/log.h"
#include "platform/text.h"
#include "registers/i2c_command.h"

namespace {

// Every script of the program's widgets, so that a board window that closes stops theirs.
std::set<TScriptWindow*>& AllScripts() {
  static std::set<TScriptWindow*> scripts;
  return scripts;
}

}  // namespace

TScriptWindow::TScriptWindow() {
  script.SetOutput(this);
  AllScripts().insert(this);
}

TScriptWindow::~TScriptWindow() {
  AllScripts().erase(this);
  // The window runs this interpreter: it goes first.
  delete command.data();
}

void TScriptWindow::Set(const std::string& file, const std::string& text, void* owner,
                        TScriptTransferCallback transferCallback, TScriptGPIOCallback gpioCallback) {
  delete command.data();
  script.SetOutput(this);
  readData.clear();
  set = true;
  path = platform::MapPath(file);
  caption = text;
  script.SetCallbacks(owner, transferCallback, gpioCallback);
  script.SetFileName(path);
  ScriptLines lines;
  std::string error;
  if (!CommandScript::ReadScriptFile(path, lines, &error)) {
    platform::LogLine(error);
    // Nothing to run: the widget still works.
    platform::LogLine("Script button: cannot read the script " + file);
    lines = ScriptLines();
  }
  script.SetLines(std::move(lines));
}

bool TScriptWindow::SetLines(const ScriptLines& lines, const std::string& text) {
  if (Refused()) return false;
  Stop("another script takes its place");
  set = true;
  caption = text;
  script.SetLines(lines);
  if (command) {
    command->SetCommandScript(lines);
    command->setWindowTitle(QString::fromStdString(caption));
  }
  return true;
}

bool TScriptWindow::Refused() const {
  // A line of its run waits (a message box of it is open): a run started
  // now would take the rest of that run's place.
  if (!holding && !script.InTick()) return false;
  platform::LogLine(platform::Cut(caption) + ": a new script is refused while a line of the one that runs waits");
  return true;
}

void TScriptWindow::SetCallbacks(void* owner, TScriptTransferCallback transfer, TI2CCommandBitsCallback bits,
                                 TI2CCommandDecodeCallback decode, TI2CCommandPageCallback page,
                                 TI2CCommandLogCallback log) {
  if (command) command->SetCallbacks(owner, transfer, bits, decode, page, log);
  else script.SetCallbacks(owner, transfer, bits, decode, page, log);
}

TI2CCommand* TScriptWindow::Window() {
  if (command || !set) return command.data();
  command = new TI2CCommand(parent, &script);
  command->SetCommandScript(script.Lines());
  command->setWindowTitle(QString::fromStdString(caption));
  if (!readData.empty()) {
    command->SetReadDataLines(std::vector<std::string>(readData.begin(), readData.end()));
    readData.clear();
  }
  return command.data();
}

bool TScriptWindow::Built() const { return !command.isNull(); }

bool TScriptWindow::Running() const { return holding || (command && command->Running()); }

void TScriptWindow::Stop(const char* why) {
  if (!Running() || script.Synchronous()) return;
  platform::LogLine(platform::Cut(caption) + ": stopped, " + why);
  // Held (from a message box of it): the run ends after that line.
  if (holding) {
    script.Halt();
    return;
  }
  command->Stop();
  // Shown only for the run: it goes with it.
  if (command->ShownForHandOver()) command->hide();
}

void TScriptWindow::StopAll(void* window, const char* why) {
  for (TScriptWindow* s : AllScripts())
    if (s->script.User() == window) s->Stop(why);
}

bool TScriptWindow::Run(Overrun overrun, std::chrono::milliseconds hold) {
  if (!set || script.Synchronous()) return true;
  // Asked again from a message box of its own run: that run is on its way.
  if (Refused()) return false;
  Stop("it runs again");
  bool over;
  if (command) {
    // The user's window: the run shows there.
    over = command->RunSyncFor(hold);
  } else {
    // Its output again, should a window that ran it have gone with its parent.
    script.SetOutput(this);
    holding = true;
    if (progressBar) {
      progressBar->setValue(0);
      progressBar->show();
    }
    script.BeginRun(false);
    const CommandScript::TickResult last = script.Hold(hold);
    holding = false;
    if (progressBar) progressBar->hide();
    over = CommandScript::Over(last);
    if (over) Ended(last);
    else if (overrun == Overrun::GoOn) Window()->ContinueHeld(last);
  }
  if (over) return true;
  if (overrun == Overrun::Stop) {
    const int line = script.CurrentLine();
    const ScriptLines& lines = script.Lines();
    const std::string text(line > 0 && size_t(line) <= lines.size() ? lines[size_t(line - 1)] : "");
    platform::LogLine(platform::Cut(caption) + ": stopped at line " + std::to_string(line) + ", " +
                      platform::Cut(text) + ": it did not end at once");
    if (command) {
      command->Stop();
      if (command->ShownForHandOver()) command->hide();
    } else {
      script.EndRun();
    }
    return true;
  }
  platform::LogLine(platform::Cut(caption) + ": runs on in its window (Stop ends it)");
  return false;
}

void TScriptWindow::Ended(const CommandScript::TickResult& last) {
  script.EndRun();
  if (last.end == CommandScript::TickEnd::Failed) Window()->ShowFailure(last.failedLine);
}

void TScriptWindow::Show() {
  if (TI2CCommand* window = Window()) {
    window->show();
    window->raise();
  }
}

void TScriptWindow::AddReadData(const std::string& line) {
  readData.push_back(line);
  while (readData.size() > size_t(TI2CCommand::kReadDataLines)) readData.pop_front();
}

void TScriptWindow::Break(const std::string& text) { Dialogs().Message(parent, "Palisar", text); }

void TScriptWindow::Progress(int percent) {
  if (progressBar) TI2CCommand::ShowProgress(progressBar, percent);
}

namespace {

// A command window that is never shown, holding one script file.
void SetScript(TScriptWindow& script, const std::string& name, void* window, TScriptTransferCallback transfer,
               TScriptGPIOCallback gpio) {
  script.Set(std::string(TScriptButton::kScriptDirectory) + name, name, window, transfer, gpio);
}

}  // namespace

TScriptButton::TScriptButton(QWidget* ownerWindow, const float* rect, void* diagram, TScriptTransferCallback transferCallback,
                             TScriptGPIOCallback gpioCallback, const std::string& on, const std::string& off,
                             const std::string& buttonType)
    : TGUIEllipse(rect, 1, 0),
      owner(ownerWindow),
      window(diagram),
      transfer(transferCallback),
      gpio(gpioCallback),
      onScriptFile(on),
      offScriptFile(off),
      type(buttonType) {
  SetScript(onScript, on, diagram, transferCallback, gpioCallback);
  SetScript(offScript, off, diagram, transferCallback, gpioCallback);
}

TScriptButton::~TScriptButton() = default;

void TScriptButton::SetState(bool value, bool notify) {
  buttonOn = value;
  if (notify) SendEvent(kEventStateChanged);
  if (!transfer) return;
  // One script of a button at a time: the state's own, not what is left of the other's.
  (buttonOn ? offScript : onScript).Stop("the button was switched");
  (buttonOn ? onScript : offScript).Run();
}

bool TScriptButton::Click(int x, int y) {
  if (mode == 0 || !HitTest(x, y)) return false;
  // Partners switched off and this one on: one click's scripts share one hold.
  ScriptHoldBudget click;
  if (type == "radiobutton") {
    if (buttonOn) return false;
    for (unsigned i = 0; i < targetCount; ++i) {
      auto* partner = dynamic_cast<TScriptButton*>(targets[i]);
      if (partner && partner->buttonOn) partner->SetState(false, false);
    }
  }
  SetState(!buttonOn, true);
  return true;
}

void TScriptButton::Draw(TCanvas* target) {
  QPainter& painter = target->Painter();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const TPointF a = placedPoints[0], b = placedPoints[1];
  const QRectF box(QPointF(qreal(a.x), qreal(a.y)), QPointF(qreal(b.x), qreal(b.y)));
  const TColor fill = backgroundColour;
  painter.setBrush(buttonOn ? QColor(64, 255, 64)
                            : QColor(int(fill & 0xFF), int((fill >> 8) & 0xFF), int((fill >> 16) & 0xFF)));
  painter.setPen(QPen(PenColour(currentColour), qreal(currentWidth)));
  painter.drawEllipse(box.normalized());
  painter.setBrush(Qt::NoBrush);
}
