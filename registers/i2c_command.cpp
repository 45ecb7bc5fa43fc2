#include "registers/i2c_command.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHideEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/file.h"
#include "platform/gui/dialogs.h"
#include "platform/log.h"
#include "platform/text.h"

const char* const TI2CCommand::kDashLine =
    "#%---------------------------------------------------------------------------------------";

namespace {

// Scripts are 8-bit text: UTF-8 when they are valid UTF-8, Latin-1 otherwise.
QString ToQString(const std::string& s) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(QByteArray::fromStdString(s));
  return utf8.hasError() ? QString::fromLatin1(s.data(), qsizetype(s.size())) : text;
}

std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  const QString text = memo->toPlainText();
  std::vector<std::string> lines;
  if (text.isEmpty()) return lines;
  QStringList parts = text.split('\n');
  if (text.endsWith('\n')) parts.removeLast();
  lines.reserve(size_t(parts.size()));
  for (const QString& part : parts) lines.push_back(part.toStdString());
  return lines;
}

void SetMemoLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  QStringList parts;
  parts.reserve(qsizetype(lines.size()));
  for (const std::string& line : lines) parts << ToQString(line);
  memo->setPlainText(parts.join('\n'));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

// Lines written with Windows line ends, byte for byte.
// Only into a regular file: a FIFO chosen by mistake must not hold the window.
bool WriteLines(const std::string& path, const ScriptLines& lines, std::string& error,
                platform::Links links = platform::Links::kRefuse) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    text += "\r\n";
  }
  return platform::WriteFile(path, text, error, links);
}

// Lines for a memo, each as ToQString reads it.
QString MemoText(const ScriptLines& lines, size_t from, size_t to) {
  QStringList parts;
  parts.reserve(qsizetype(to - from));
  for (size_t i = from; i < to; ++i) parts << ToQString(std::string(lines[i]));
  return parts.join('\n');
}

bool HexPair(const std::string& text, size_t at, int& value) {
  if (at + 2 > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + 2; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    value = value * 16 + d;
  }
  return true;
}

}  // namespace

TI2CCommand::TI2CCommand(QWidget* owner, CommandScript* script)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), script_(script ? *script : ownScript_) {
  setObjectName("I2CCommand");
  setWindowTitle("Command");
  setMinimumSize(870, 455);

  CommandBufferGroup = new QGroupBox("Command Buffer", this);
  CommandBufferGroup->setObjectName("CommandBufferGroup");
  CommandBuffer = new QPlainTextEdit(CommandBufferGroup);
  CommandBuffer->setObjectName("CommandBuffer");
  CommandBuffer->setLineWrapMode(QPlainTextEdit::NoWrap);
  CommandBuffer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  CommandBuffer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Record = new QCheckBox("Record", CommandBufferGroup);
  Record->setObjectName("Record");
  ClearCommandBuffer = MakeButton(CommandBufferGroup, "ClearCommandBuffer", "Clear");
  GetLog = MakeButton(CommandBufferGroup, "GetLog", "GetLog");
  GetLog->hide();
  Run = MakeButton(CommandBufferGroup, "Run", "Run");
  CommandDecode = MakeButton(CommandBufferGroup, "CommandDecode", "Decode");
  CommandClearDecoded = MakeButton(CommandBufferGroup, "CommandClearDecoded", "ClearDecoded");
  Open = MakeButton(CommandBufferGroup, "Open", "Open");
  Save = MakeButton(CommandBufferGroup, "Save", "Save");
  ProgressBar = new QProgressBar(CommandBufferGroup);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  ProgressBar->setTextVisible(false);
  ProgressBar->setStyleSheet("QProgressBar::chunk { background-color: #FF00FF; }");
  ProgressBar->hide();

  ReadDataGroup = new QGroupBox("ReadData", this);
  ReadDataGroup->setObjectName("ReadDataGroup");
  ReadData = new QPlainTextEdit(ReadDataGroup);
  ReadData->setObjectName("ReadData");
  ReadData->setReadOnly(true);
  // A long loop prints without end: the oldest lines go.
  ReadData->setMaximumBlockCount(kReadDataLines);
  ReadData->setLineWrapMode(QPlainTextEdit::NoWrap);
  ReadData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ReadData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ClearReadData = MakeButton(ReadDataGroup, "ClearReadData", "Clear");
  ReadDecode = MakeButton(ReadDataGroup, "ReadDecode", "Decode");
  ReadClearDecoded = MakeButton(ReadDataGroup, "ReadClearDecoded", "ClearDecoded");

  Command = new QLineEdit(this);
  Command->setObjectName("Command");
  Execute = MakeButton(this, "Execute", "Execute");
  GenSrc = MakeButton(this, "GenSrc", "GenSrc");
  GenSrc->hide();

  RunScript = new QTimer(this);
  RunScript->setObjectName("RunScript");
  RunScript->setInterval(1);

  connect(Open, &QPushButton::clicked, this, [this] { OpenClick(); });
  connect(Save, &QPushButton::clicked, this, [this] { SaveClick(); });
  connect(Execute, &QPushButton::clicked, this, [this] { ExecuteClick(); });
  connect(Run, &QPushButton::clicked, this, [this] { RunClick(); });
  connect(RunScript, &QTimer::timeout, this, [this] { RunScriptTimer(); });
  connect(ClearReadData, &QPushButton::clicked, this, [this] { ClearReadDataClick(); });
  connect(ClearCommandBuffer, &QPushButton::clicked, this, [this] { ClearCommandBufferClick(); });
  connect(CommandDecode, &QPushButton::clicked, this, [this] { CommandDecodeClick(); });
  connect(CommandClearDecoded, &QPushButton::clicked, this, [this] { CommandClearDecodedClick(); });
  connect(ReadDecode, &QPushButton::clicked, this, [this] { ReadDecodeClick(); });
  connect(ReadClearDecoded, &QPushButton::clicked, this, [this] { ReadClearDecodedClick(); });
  connect(GetLog, &QPushButton::clicked, this, [this] { GetLogClick(); });
  connect(GenSrc, &QPushButton::clicked, this, [this] { GenSrcClick(); });
  // A long script's lines come into CommandBuffer as the view nears them:
  // the memo moves its view itself with its scroll bar quiet.
  connect(CommandBuffer->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ShowMoreLines(); });
  connect(CommandBuffer, &QPlainTextEdit::updateRequest, this, [this] { ShowMoreLines(); });

  script_.SetOutput(this);
  // The interpreter's callbacks (none for its own): the decoding buttons follow them.
  SetCallbacks(script_.User(), script_.Transfer(), script_.Bits(), script_.Decode(), script_.PageQuery(),
               script_.Log());
  resize(870, 455);
  FormResize();
}

TI2CCommand::~TI2CCommand() {
  script_.SetOutput(nullptr);
  // The memo goes with QWidget's part of this window, after this part.
  CommandBuffer->disconnect(this);
  CommandBuffer->verticalScrollBar()->disconnect(this);
}

void TI2CCommand::SetCallbacks(void* user, TI2CCommandTransferCallback transfer, TI2CCommandBitsCallback bits,
                               TI2CCommandDecodeCallback decode, TI2CCommandPageCallback page,
                               TI2CCommandLogCallback log) {
  script_.SetCallbacks(user, transfer, bits, decode, page, log);
  const bool decoding = decode != nullptr;
  CommandDecode->setVisible(decoding);
  CommandClearDecoded->setVisible(decoding);
  ReadDecode->setVisible(decoding);
  ReadClearDecoded->setVisible(decoding);
  FormResize();
}

bool TI2CCommand::LoadScript(const std::string& fileName) {
  const bool ok = script_.LoadScript(fileName);
  SetCommandScript(script_.Lines());
  return ok;
}

void TI2CCommand::SetProgressBar(QProgressBar* bar) { progressBar_ = bar; }

bool TI2CCommand::Running() const { return holding_ || RunScript->isActive() || Run->text() == "Stop"; }

std::vector<std::string> TI2CCommand::CommandLines() const { return CommandScriptLines().ToVector(); }
std::vector<std::string> TI2CCommand::ReadDataLines() const { return MemoLines(ReadData); }
void TI2CCommand::SetCommandLines(const std::vector<std::string>& lines) { SetCommandScript(ScriptLines(lines)); }
void TI2CCommand::SetReadDataLines(const std::vector<std::string>& lines) { SetMemoLines(ReadData, lines); }
bool TI2CCommand::Recording() const { return Record->isChecked(); }

void TI2CCommand::AppendCommandLine(const std::string& line) {
  // After the lines still to be shown, if there are.
  if (bufferRestFrom_ < bufferRest_.size()) bufferRest_.push_back(line);
  else CommandBuffer->appendPlainText(ToQString(line));
}

void TI2CCommand::SetCommandScript(const ScriptLines& lines) {
  const size_t shown = std::min(lines.size(), size_t(kShownLines));
  const bool rest = shown < lines.size();
  bufferRest_ = rest ? lines : ScriptLines();
  bufferRestFrom_ = rest ? shown : 0;
  // Nothing comes in while the memo takes its new text.
  addingLines_ = true;
  CommandBuffer->setPlainText(MemoText(lines, 0, shown));
  addingLines_ = false;
}

ScriptLines TI2CCommand::CommandScriptLines() const {
  std::string text = CommandBuffer->toPlainText().toStdString();
  if (bufferRestFrom_ < bufferRest_.size()) {
    // The memo's last line ends where the lines not shown begin.
    text += '\n';
    text += bufferRest_.TextFrom(bufferRestFrom_);
  }
  return ScriptLines::OfText(std::move(text));
}

void TI2CCommand::ShowMoreLines(int line) {
  if (bufferRestFrom_ >= bufferRest_.size() || addingLines_) return;
  QScrollBar* down = CommandBuffer->verticalScrollBar();
  // Wanted once the view comes within a page of the memo's end, or a line is to be shown.
  const bool nearEnd = CommandBuffer->isVisible() && down->value() >= down->maximum() - down->pageStep();
  if (!nearEnd && line < CommandBuffer->document()->blockCount()) return;
  const size_t to = std::min(bufferRest_.size(),
                             std::max(bufferRestFrom_ + kShownLines, size_t(std::max(line, 0)) + kShownLines));
  const QString more = MemoText(bufferRest_, bufferRestFrom_, to);
  bufferRestFrom_ = to;
  if (bufferRestFrom_ >= bufferRest_.size()) bufferRest_ = ScriptLines();
  // Added where the user is not: the view and the cursor stay, and no undo takes the lines away.
  addingLines_ = true;
  const int view = down->value();
  // Positions, not a cursor: a cursor at the end would move with the lines added.
  const QTextCursor was = CommandBuffer->textCursor();
  const int anchor = was.anchor(), position = was.position();
  QTextDocument* document = CommandBuffer->document();
  const bool undo = document->isUndoRedoEnabled();
  document->setUndoRedoEnabled(false);
  QTextCursor end(document);
  end.movePosition(QTextCursor::End);
  end.insertText("\n" + more);
  document->setUndoRedoEnabled(undo);
  QTextCursor user(document);
  user.setPosition(anchor);
  user.setPosition(position, QTextCursor::KeepAnchor);
  CommandBuffer->setTextCursor(user);
  down->setValue(view);
  addingLines_ = false;
}

// ---- output of the interpreter -------------------------------------------------------

void TI2CCommand::AddReadData(const std::string& line) {
  QScrollBar* down = ReadData->verticalScrollBar();
  // As a log: a view at its newest line follows the lines added, shown from
  // their start, hidden or not (the memo itself follows only while shown).
  // Hidden, the memo's scroll bar says nothing of where the user left the
  // view: the view follows as it did when it was hidden.
  if (ReadData->isVisible()) readDataFollows_ = down->value() >= down->maximum();
  ReadData->appendPlainText(ToQString(line));
  if (readDataFollows_) FollowReadData();
}

void TI2CCommand::FollowReadData() {
  QScrollBar* down = ReadData->verticalScrollBar();
  down->setValue(down->maximum());
  ReadData->horizontalScrollBar()->setValue(ReadData->horizontalScrollBar()->minimum());
}

void TI2CCommand::Break(const std::string& text) { Dialogs().Message(this, "Palisar", text); }

void TI2CCommand::Progress(int percent) { ShowProgress(Bar(), percent); }

void TI2CCommand::ShowProgress(QProgressBar* bar, int percent) {
  // setValue repaints the bar at once; the event loop paints it with the rest.
  const bool quiet = bar->updatesEnabled();
  if (quiet) bar->setUpdatesEnabled(false);
  bar->setValue(percent);
  if (quiet) bar->setUpdatesEnabled(true);
}

// ---- runs ------------------------------------------------------------------------------

void TI2CCommand::SetRunControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{Execute, Open, Save, CommandBuffer, Record, ClearReadData,
                                                    ClearCommandBuffer, GetLog, GenSrc, CommandDecode,
                                                    CommandClearDecoded, ReadDecode, ReadClearDecoded})
    w->setEnabled(enabled);
}

void TI2CCommand::StartRun() {
  script_.SetLines(CommandScriptLines());
  script_.BeginRun(false);
  shownForHandOver_ = false;
  Bar()->setValue(0);
  ContinueOnTimer(1);
}

void TI2CCommand::ContinueOnTimer(int interval) {
  Bar()->show();
  RunScript->start(interval);
  Run->setText("Stop");
  SetRunControlsEnabled(false);
}

void TI2CCommand::StopRun() {
  holding_ = false;
  RunScript->stop();
  Bar()->hide();
  Run->setText("Run");
  SetRunControlsEnabled(true);
  script_.EndRun();
}

void TI2CCommand::Stop() {
  if (script_.Synchronous()) return;
  // A stop from a message box of the run's own tick ends the run after the
  // line that showed it.
  if (script_.InTick()) script_.Halt();
  else if (Running()) StopRun();
}

bool TI2CCommand::TickRun(CommandScript::TickResult& result) {
  result = script_.Tick();
  return result.end != CommandScript::TickEnd::Halted;
}

bool TI2CCommand::Busy() const { return holding_ || script_.InTick() || script_.Synchronous(); }

void TI2CCommand::RunClick() {
  if (Busy()) return;
  if (Running()) Stop();
  else StartRun();
}

void TI2CCommand::RunScriptTimer() {
  const bool synchronous = script_.Synchronous();
  if (!RunScript->isActive() && !synchronous) return;
  RunScript->stop();
  CommandScript::TickResult result;
  if (!TickRun(result)) return StopRun();
  lastEnd_ = result.end;
  switch (result.end) {
    case CommandScript::TickEnd::More:
      if (!synchronous) RunScript->start(1);
      break;
    case CommandScript::TickEnd::Wait:
      if (!synchronous) RunScript->start(result.waitMs);
      break;
    case CommandScript::TickEnd::Finished:
    case CommandScript::TickEnd::Stopped:
    case CommandScript::TickEnd::Failed:
      if (!synchronous) Finish(result);
      else if (result.end == CommandScript::TickEnd::Failed) ShowFailure(result.failedLine);
      break;
    case CommandScript::TickEnd::Halted:  // TickRun said so
      break;
  }
}

void TI2CCommand::Finish(const CommandScript::TickResult& last) {
  const bool typed = script_.TypedRun();
  const std::string line = typed ? script_.TypedLine() : std::string();
  StopRun();
  if (last.end != CommandScript::TickEnd::Failed) return;
  // A typed line is reported as it was typed; a script's line is shown in CommandBuffer.
  if (typed) ReportLine(1, line);
  else ShowFailure(last.failedLine);
}

void TI2CCommand::ReportLine(int number, const std::string& line) {
  Dialogs().Warning(this, "Palisar",
                    "Error, line = " + std::to_string(number) + ", " + platform::Cut(line) +
                        "\n\r\n\rSource File = " + platform::Cut(windowTitle().toStdString()));
}

void TI2CCommand::ShowFailure(int lineIndex) {
  const ScriptLines& lines = script_.Lines();
  const std::string line(lineIndex >= 0 && size_t(lineIndex) < lines.size() ? lines[size_t(lineIndex)] : "");
  ReportLine(lineIndex + 1, line);
  ShowMoreLines(lineIndex);
  const QTextBlock block = CommandBuffer->document()->findBlockByNumber(lineIndex);
  if (block.isValid()) {
    QTextCursor cursor(block);
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    CommandBuffer->setTextCursor(cursor);
  }
  show();
  CommandBuffer->setFocus();
}

bool TI2CCommand::RunSync() {
  // Not under a line of a run of its own (a message box of it).
  if (Busy()) {
    lastEnd_ = CommandScript::TickEnd::Failed;
    return false;
  }
  // A timer-driven run of this window cannot go on under a synchronous one.
  if (RunScript->isActive()) StopRun();
  script_.SetLines(CommandScriptLines());
  script_.BeginRun(true);
  Bar()->show();
  RunScript->stop();
  lastEnd_ = CommandScript::TickEnd::Finished;
  while (script_.LineCounter() < int(script_.Lines().size())) RunScriptTimer();
  Bar()->hide();
  script_.EndRun();
  return lastEnd_ == CommandScript::TickEnd::Finished;
}

bool TI2CCommand::RunSyncFor(std::chrono::milliseconds hold) {
  // Asked again from a message box of this run: the run is on its way.
  if (Busy()) return false;
  if (Running()) StopRun();
  script_.SetLines(CommandScriptLines());
  // Timer-driven from the start: a delay or a poll comes back as a wait, so
  // the run can leave off at any tick and go on from there.
  script_.BeginRun(false);
  shownForHandOver_ = false;
  Bar()->setValue(0);
  Bar()->show();
  return HoldRun(hold);
}

bool TI2CCommand::HoldRun(std::chrono::milliseconds hold) {
  holding_ = true;
  bool stopped = false;
  const CommandScript::TickResult last = script_.Hold(hold, [&](CommandScript::TickResult& result) {
    if (TickRun(result)) return true;
    stopped = true;
    return false;
  });
  holding_ = false;
  if (stopped) {
    StopRun();
    return true;
  }
  if (CommandScript::Over(last)) {
    Finish(last);
    return true;
  }
  ContinueHeld(last);
  return false;
}

void TI2CCommand::ContinueHeld(const CommandScript::TickResult& last) {
  ContinueOnTimer(last.end == CommandScript::TickEnd::Wait ? last.waitMs : 1);
  shownForHandOver_ = isHidden();
  show();
  raise();
}

void TI2CCommand::ExecuteClick() {
  if (Busy() || Running()) return;
  // A delay or a poll longer than the hold goes on on the timer, stoppable.
  script_.BeginTypedRun(Command->text().toStdString());
  shownForHandOver_ = false;
  HoldRun(CommandScript::DefaultHold());
}

// ---- files ------------------------------------------------------------------------------

void TI2CCommand::OpenClick() {
  const std::string name = Dialogs().OpenFile(this, "Open", kFilter);
  std::error_code error;
  if (name.empty() || !std::filesystem::is_regular_file(name, error)) return;
  ScriptLines lines;
  std::string problem;
  if (!CommandScript::ReadScriptFile(name, lines, &problem)) {
    platform::LogLine(problem);
    return;
  }
  SetCommandScript(lines);
  setWindowTitle(ToQString(name));
}

void TI2CCommand::SaveClick() {
  const std::string name = Dialogs().SaveFile(this, "Save", kFilter, script_.FileName());
  if (name.empty()) return;
  script_.SetFileName(name);
  std::string error;
  if (!WriteLines(name, CommandScriptLines(), error, platform::Links::kFollow))
    SaveFailed("Cannot write the script file " + platform::Cut(name) + ": " + error);
}

void TI2CCommand::SaveFailed(const std::string& text) {
  platform::LogLine(text);
  Dialogs().Warning(this, "Palisar", text);
}

void TI2CCommand::ClearReadDataClick() { ReadData->clear(); }
void TI2CCommand::ClearCommandBufferClick() { SetCommandScript(ScriptLines()); }

// ---- decoding ---------------------------------------------------------------------------

int TI2CCommand::DecodeCallback(void* user, int device, ScriptPlace&, int reg, uint8_t* data, int count, bool isRead,
                                bool) {
  auto* window = static_cast<TI2CCommand*>(user);
  const TI2CCommandDecodeCallback decode = window->script_.Decode();
  if (isRead || !decode) return 1;
  if (device == 0x30 && reg == 0 && count > 0) window->decodedPage_ = data[0];
  for (int i = 0; i < count; ++i)
    decode(window->script_.User(), window->decodeOutput_, device, window->decodedPage_, reg + i, data[i]);
  window->decodeOutput_.push_back(kDashLine);
  return 1;
}

void TI2CCommand::CommandDecodeClick() {
  script_.DropPending();
  std::vector<std::string> lines;
  for (const std::string& line : CommandLines())
    if (line.find("#%") == std::string::npos) lines.push_back(line);

  // Every decoding starts on page 0, so decoding twice gives what decoding once gave.
  decodedPage_ = 0;
  decodeOutput_.clear();
  savedUser_ = script_.TransferUser();
  savedTransfer_ = script_.Transfer();
  script_.SetTransfer(this, DecodeCallback);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!script_.ExecuteLine(line, i + 1 == lines.size(), true)) {
      decodeOutput_.push_back("#%Syntax Error");
      script_.DropPending();
    }
    decodeOutput_.push_back(line);
  }
  script_.FlushPending(true);
  script_.SetTransfer(savedUser_, savedTransfer_);
  SetCommandLines(decodeOutput_);
  decodeOutput_.clear();
}

void TI2CCommand::ReadDecodeClick() {
  const TI2CCommandDecodeCallback decode = script_.Decode();
  if (!decode) return;
  std::vector<std::string> lines;
  for (const std::string& line : ReadDataLines())
    if (!line.empty() && line.compare(0, 2, "#%") != 0) lines.push_back(line);

  std::vector<std::string> output;
  int device = 0x30, page = 0, reg = 0, count = 0;
  std::vector<uint8_t> bytes;
  auto invalid = [this](const std::string& text) {
    Dialogs().Warning(this, "Palisar", "'" + platform::Cut(text) + "' is not a valid integer value");
  };
  for (const std::string& original : lines) {
    output.push_back(original);
    const std::string line = CommandScript::Trim(original);
    if (!line.empty() && line[0] == '#') continue;
    if (!line.empty() && line[0] == 'r') {
      // "r 30 F0 10, Page = 0:" as the interpreter prints it.
      int d, r, n;
      if (!HexPair(line, 2, d)) return invalid(line.substr(2, 2));
      if (!HexPair(line, 5, r)) return invalid(line.substr(5, 2));
      if (!HexPair(line, 8, n)) return invalid(line.substr(8, 2));
      const size_t at = line.find("Page = ");
      const size_t colon = at == std::string::npos ? std::string::npos : line.find(':', at);
      const std::string number =
          at == std::string::npos ? std::string() : line.substr(at + 7, colon == std::string::npos ? std::string::npos : colon - at - 7);
      char* end = nullptr;
      const long p = std::strtol(number.c_str(), &end, 10);
      if (number.empty() || *end != 0) return invalid(number);
      device = d;
      reg = r;
      count = n;
      page = int(p);
      bytes.clear();
    } else {
      for (size_t i = 0; i + 2 <= line.size(); i += 3) {
        int v;
        if (!HexPair(line, i, v)) return invalid(line.substr(i, 2));
        if (bytes.size() < CommandScript::kBufferSize) bytes.push_back(uint8_t(v));
      }
    }
    if (int(bytes.size()) >= count) {
      for (int i = 0; i < count; ++i) decode(script_.User(), output, device, page, reg + i, bytes[size_t(i)]);
      output.push_back(kDashLine);
      bytes.clear();
    }
  }
  SetReadDataLines(output);
}

void TI2CCommand::CommandClearDecodedClick() {
  std::vector<std::string> kept;
  for (const std::string& line : CommandLines())
    if (line.find("#%") == std::string::npos) kept.push_back(line);
  SetCommandLines(kept);
}

void TI2CCommand::ReadClearDecodedClick() {
  std::vector<std::string> kept;
  for (const std::string& line : ReadDataLines())
    if (line.find("#%") == std::string::npos) kept.push_back(line);
  SetReadDataLines(kept);
}

// ---- log and source generator -----------------------------------------------------------

void TI2CCommand::GetLogClick() {
  const TI2CCommandLogCallback log = script_.Log();
  if (!log) return;
  char* text = log(script_.User());
  if (!text) return;
  const std::string all = text;
  std::free(text);
  size_t from = 0;
  while (from <= all.size()) {
    size_t lf = all.find('\n', from);
    std::string piece = all.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    if (lf == std::string::npos) {
      // The last piece counts without a final line feed; after one there is none.
      if (!piece.empty()) AppendCommandLine(piece);
      break;
    }
    AppendCommandLine(piece);
    from = lf + 1;
  }
}

int TI2CCommand::GenSrcCallback(void* user, int, ScriptPlace&, int reg, uint8_t* data, int count, bool isRead,
                                bool) {
  // Reads are ignored, not refused: they give zeros, so an s line writes back its set bits.
  if (isRead) {
    std::fill(data, data + count, uint8_t(0));
    return kTransferDone;
  }
  auto* window = static_cast<TI2CCommand*>(user);
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "  {%03d, 0x%02X},", reg + i, data[i]);
    window->genSrc_.push_back(line);
  }
  return kTransferDone;
}

void TI2CCommand::GenSrcClick() {
  savedUser_ = script_.TransferUser();
  savedTransfer_ = script_.Transfer();
  const TI2CCommandBitsCallback bits = script_.Bits();
  const TI2CCommandPageCallback page = script_.PageQuery();
  script_.SetTransfer(this, GenSrcCallback);
  // Generating source is no run on the board: no board bits, no page queries.
  script_.SetBoardQueries(nullptr, nullptr);
  script_.SetGenerating(true);
  // Nothing waits in a generator's run: it keeps the GUI thread a second at most.
  const std::chrono::milliseconds budget = script_.SyncBudget();
  script_.SetSyncBudget(std::min(budget, CommandScript::DefaultHold()));
  genSrc_.assign(1, "const QMX7440_VRA5520_REG_T __packed pFixedCfgRegs[] AT(FIXED_REGS_ADDR) = {");
  RunSync();
  script_.SetSyncBudget(budget);
  const bool stopped = lastEnd_ == CommandScript::TickEnd::Stopped;
  genSrc_.push_back(
      "  // VRA5520\n  { 0x01, 0xC0 }, // Enable both amps, stereo headphone mode, not shutdown\n"
      "  { 0x02, 0x1A }  // Unmute and set volume\n};\n\n");
  const int n = int(genSrc_.size()) - 2;
  genSrc_.push_back("const IXD_CMD_T __packed pFixedCfgRegsCmdList[] = {");
  char line[160];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line,
                  "  { QMX7440_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + %d},", i);
    genSrc_.push_back(line);
  }
  char tail[400];
  std::snprintf(tail, sizeof tail,
                "  { VRA5520_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + %d },\n"
                "  { VRA5520_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + %d },\n"
                "  { VRA5520_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), 0x0000               }\n};\n",
                n, n + 1);
  genSrc_.push_back(tail);
  // Half a script's writes would make wrong source.
  if (stopped) SaveFailed(std::string(kGenSrcFile) + " is not written: the script did not end in time");
  else if (std::string error; !WriteLines(kGenSrcFile, genSrc_, error))
    SaveFailed(std::string("Cannot write ") + kGenSrcFile + ": " + error);
  script_.SetGenerating(false);
  script_.SetBoardQueries(bits, page);
  script_.SetTransfer(savedUser_, savedTransfer_);
  genSrc_.clear();
}

// ---- layout -----------------------------------------------------------------------------

void TI2CCommand::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TI2CCommand::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The memo, shown before this, has put its view where its cursor was,
  // not where the user left it: a view that followed the newest line still
  // does, from the line's start; another goes back where it was.
  if (!readDataFollows_) {
    ReadData->verticalScrollBar()->setValue(readDataView_);
    return;
  }
  ReadData->setTextCursor(QTextCursor(ReadData->document()->lastBlock()));
  FollowReadData();
}

void TI2CCommand::hideEvent(QHideEvent* event) {
  // Sent before the memo is hidden: its view is still where the user left it.
  QScrollBar* down = ReadData->verticalScrollBar();
  if (ReadData->isVisible()) {
    readDataFollows_ = down->value() >= down->maximum();
    readDataView_ = down->value();
  }
  QWidget::hideEvent(event);
}

void TI2CCommand::closeEvent(QCloseEvent* event) {
  if (stopOnClose_ && Running() && !script_.Synchronous()) {
    platform::LogLine(platform::Cut(windowTitle().toStdString()) + ": the run stopped, its window was closed");
    Stop();
  }
  QWidget::closeEvent(event);
}

namespace {

// A row of buttons along the bottom of a group: the shown ones left to
// right at their widths; `stretch` (placed shown or not, since it comes and
// goes while a script runs) takes the rest of the row's last line.
struct TButtonRow {
  std::vector<std::pair<QWidget*, int>> buttons;
  QWidget* stretch = nullptr;
};

// Lays the rows out in a group `width` wide, each going on over further
// lines where its buttons do not fit (a narrow window, the init-script
// one); the last line's top is `lastTop`. Returns the first line's top.
int PlaceRows(const std::vector<TButtonRow>& rows, int width, int lastTop) {
  constexpr int kLeft = 8, kGap = 5, kPitch = 32, kHeight = 25;
  struct Spot {
    QWidget* widget;
    int line, x, width;
    bool bar;  // the stretch: a thin bar in the middle of its line
  };
  std::vector<Spot> spots;
  int line = -1;
  for (const TButtonRow& row : rows) {
    ++line;
    int x = kLeft;
    for (const auto& [button, buttonWidth] : row.buttons) {
      if (button->isHidden()) continue;
      if (x > kLeft && x + buttonWidth > width - kLeft) {
        ++line;
        x = kLeft;
      }
      spots.push_back({button, line, x, buttonWidth, false});
      x += buttonWidth + kGap;
    }
    if (row.stretch) spots.push_back({row.stretch, line, x + 3, std::max(0, width - kLeft - x - 3), true});
  }
  const int lines = line + 1;
  for (const Spot& s : spots) {
    const int top = lastTop - (lines - 1 - s.line) * kPitch;
    if (s.bar) s.widget->setGeometry(s.x, top + 4, s.width, kHeight - 8);
    else s.widget->setGeometry(s.x, top, s.width, kHeight);
  }
  return lastTop - (lines - 1) * kPitch;
}

}  // namespace

void TI2CCommand::FormResize() {
  const int w = width(), h = height();
  const int gw = w / 2 - 15, gh = h - 70;
  CommandBufferGroup->setGeometry(6, 6, gw, gh);
  ReadDataGroup->setGeometry(6 + gw + 6, 6, gw, gh);

  const int last = gh - 34;
  const int commandTop = PlaceRows({{{{Open, 75}, {Save, 75}, {Run, 66}}, ProgressBar},
                                    {{{Record, 70}, {ClearCommandBuffer, 75}, {GetLog, 75}, {CommandDecode, 75},
                                      {CommandClearDecoded, 90}}}},
                                   gw, last);
  CommandBuffer->setGeometry(8, 20, gw - 16, commandTop - 26);
  const int readTop = PlaceRows({{{{ClearReadData, 75}, {ReadDecode, 75}, {ReadClearDecoded, 90}}}}, gw, last);
  ReadData->setGeometry(8, 20, gw - 16, readTop - 26);

  Command->setGeometry(6, h - 56, w - 186, 25);
  Execute->setGeometry(w - 174, h - 56, 80, 25);
  GenSrc->setGeometry(w - 88, h - 56, 80, 25);
}
