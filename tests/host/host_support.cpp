/*
 * Test helpers for the host GUI: Qt event pumping with polling to a deadline, moving the window
 * system's pointer, and a FakeDialogs that records each dialog call and runs scripted answers on
 * modal forms. The HostTest fixture builds a temporary start directory with a board list and a
 * boards directory for the emulator, and opens board windows on it. BoardServer runs a
 * quillbus-board process, and BoardTrace reads the emulator's packet trace from a mark. SetUp must
 * run before the board and window helpers: it resets the emulator, points it at the boards
 * directory, installs the fake dialogs and changes the current directory, and TearDown undoes
 * these.
 */
#include "tests/host/host_support.h"

#include <algorithm>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QWindow>
#include <QLineEdit>
#include <QRegularExpression>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <pugixml.hpp>
#include <sys/types.h>
#include <thread>

#include "common/gui_object.h"
#include "host/about_box.h"
#include "host/application.h"
#include "host/diagram_form.h"
#include "host/log_form.h"
#include "host/load_form.h"
#include "host/main_form.h"
#include "host/select_evm_form.h"
#include "host/tcp_connect_form.h"
#include "quillbus/quillbus.h"

namespace hosttest {

// Three rounds, since handling one event can post another; deferred deletions are sent explicitly
// because processEvents outside a running event loop leaves them queued.
void PumpEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PumpEvents();
    if (done()) return true;
    // After the deadline, done is checked once more, so a condition that turned true during the
    // last pump is still reported as true.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // A short sleep keeps the loop from spinning while another thread or process makes progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PointerTo(QWidget* widget, const QPoint& at) {
  QWidget* window = widget->window();
  // mouseMove takes coordinates in the top-level window, so the widget point is mapped there
  // first; the window needs a native handle, so it must have been shown.
  QTest::mouseMove(window->windowHandle(), widget->mapTo(window, at));
  PumpEvents();
}

void PointerOffWindows() {
  const QPoint away(-10000, -10000);
  // The window system drops a move to the place where it holds the pointer,
  // so the move is made while a window is there to take it.
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (!window->isExposed()) continue;
    QTest::mouseMove(window, window->mapFromGlobal(away));
    break;
  }
  // Where a window shown later finds the pointer.
  QCursor::setPos(away);
  PumpEvents();
}

QPoint Centre(TGUIObject* object) {
  const TPointF a = object->GetPlacedPoint(0), b = object->GetPlacedPoint(1);
  // The midpoint of the two placed corners, truncated by int: corners (10,20) and (31,40) give
  // (20,30).
  return QPoint(int((a.x + b.x) / 2), int((a.y + b.y) / 2));
}

void Hover(TGUIObject* object) {
  object->MouseMove(Centre(object).x(), Centre(object).y());
  // The fade is stepped until FadeStep returns 0, at most 40 times, so a fade that never settles
  // cannot hang the test.
  for (int i = 0; i < 40 && object->FadeStep() != 0; ++i) {
  }
}

void Leave(TGUIObject* object) {
  // A point at negative coordinates, above and left of the paint box's origin, so the object sees
  // the pointer leave.
  object->MouseMove(-100, -100);
  for (int i = 0; i < 40 && object->FadeStep() != 0; ++i) {
  }
}

void RestOn(TDiagramForm* form, TGUIObject* object, const QPoint& shift) {
  const TPointF a = object->GetPlacedPoint(0), b = object->GetPlacedPoint(1);
  const QPoint centre = Centre(object);
  // Margins of half the object's size plus 20 pixels bring the whole object into view, not only
  // its centre: a 60 by 40 object gets margins 50 and 40.
  form->BlockDiagramScrollBox->ensureVisible(centre.x(), centre.y(), int(std::abs(b.x - a.x)) / 2 + 20,
                                             int(std::abs(b.y - a.y)) / 2 + 20);
  PumpEvents();
  // The pointer moves only after the scroll has been processed, so the mapped point lands on the
  // scrolled page.
  PointerTo(form->BlockDiagramPaintBox, centre + shift);
}

void FakeDialogs::Message(QWidget*, const std::string&, const std::string& text) {
  messages.push_back(text);
  if (onMessage) onMessage(text);
}

void FakeDialogs::Warning(QWidget* parent, const std::string& caption, const std::string& text) {
  warnings.push_back(text);
  // Warnings also go through Message, so messages stays the full ordered list and onMessage sees
  // warnings too.
  Message(parent, caption, text);
}

int FakeDialogs::RunModal(QDialog* dialog) {
  modalForms.push_back(dialog->objectName().toStdString());
  // The result is reset so that a script which neither accepts nor rejects yields 0, not a result
  // left over from an earlier run.
  dialog->setResult(0);
  dialog->show();
  if (modal) modal(dialog);
  else dialog->reject();
  const int result = dialog->result();
  // The result is read before hiding; the dialog itself stays with the caller.
  dialog->hide();
  return result;
}

bool FakeDialogs::InputQuery(QWidget*, const std::string&, const std::string&, std::string& value) {
  // Inputs are consumed from the front; once none are left, the query answers as if cancelled.
  if (inputs.empty()) return false;
  value = inputs.front();
  inputs.erase(inputs.begin());
  return true;
}

FakeDialogs::Script PickBoard(const std::string& name) {
  return [name](QDialog* dialog) {
    auto* list = dialog->findChild<QListWidget*>("EVMList");
    // An ASSERT inside the lambda returns only from the lambda: the failure is recorded and the
    // dialog is left as it is.
    ASSERT_NE(list, nullptr);
    const auto items = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    // Exactly one item must match, so a name that appears twice fails instead of choosing one.
    ASSERT_EQ(items.size(), 1) << name;
    list->setCurrentItem(items.front());
    QTest::mouseClick(dialog->findChild<QPushButton*>("Select"), Qt::LeftButton);
  };
}

FakeDialogs::Script Press(const std::string& buttonName) {
  return [buttonName](QDialog* dialog) {
    auto* button = dialog->findChild<QPushButton*>(QString::fromStdString(buttonName));
    ASSERT_NE(button, nullptr) << buttonName;
    QTest::mouseClick(button, Qt::LeftButton);
  };
}

// One board with a diagram and a register map, one with a diagram only, and one with neither; the
// backslashes are the list's own path separators.
const char* const HostTest::kDefaultBoardList =
    "<?xml version=\"1.0\"?>\n"
    "<EVMList>\n"
    "  <QMX7XXXEVM Diagram-1=\"QMX7XXX\\Page1.svg\" Registermap=\"QMX7XXX\\QMX7XXX.xml\"/>\n"
    "  <My_Board Diagram-1=\"My\\Page1.svg\"/>\n"
    "  <QMX7200EVM/>\n"
    "</EVMList>\n";

void HostTest::SetUp() {
  // Kept so that TearDown can return to it, since the test itself runs in the temporary directory.
  previousDirectory_ = std::filesystem::current_path().string();
  boards_ = dir_.File("boards");
  std::filesystem::create_directory(boards_);
  WriteBoardList(kDefaultBoardList);
  // Reset first, so emulator state from an earlier test does not carry over into this one.
  QuillbusReset();
  QuillbusSetBoardsDir(boards_.c_str());
  std::filesystem::current_path(dir_.path());
  SetDialogs(&dialogs_);
  PointerOffWindows();
}

void HostTest::TearDown() {
  PointerOffWindows();
  // Only Start or StartSmallWindows create windows to destroy.
  if (started_) DestroyPermanentWindows();
  PumpEvents();
  // dialogs_ dies with the fixture, so the pointer to it is cleared here.
  SetDialogs(nullptr);
  std::filesystem::current_path(previousDirectory_);
  QuillbusReset();
  QuillbusSetBoardsDir(nullptr);
}

std::string HostTest::AddBoard(const std::string& file, const std::string& name, const std::string& extra) {
  const std::string path = boards_ + "/" + file + ".board";
  // Fixed firmware, rate and device lines; `extra` follows the last newline, so it should consist
  // of whole lines.
  testsupport::WriteFile(path, "name = " + name + "\nfirmware = 0x0103\nrate = 48000\ndevices = 0x30\n" + extra);
  return path;
}

void HostTest::RemoveBoard(const std::string& file) { std::filesystem::remove(boards_ + "/" + file + ".board"); }

void HostTest::WriteBoardList(const std::string& xml) { testsupport::WriteFile(dir_.File("EVM.xml"), xml); }

void HostTest::UseBoardKit() {
  namespace fs = std::filesystem;
  const fs::path kit = fs::path(PALISAR_SOURCE_DIR) / "boards";
  for (const char* part : {"QMX7XXX", "QMX7200", "Codecs"})
    fs::copy(kit / part, fs::path(dir_.path()) / part, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy_file(kit / "EVM.xml", dir_.File("EVM.xml"), fs::copy_options::overwrite_existing);
}

TDiagramForm* HostTest::OpenBoardWindow(QMdiArea* area, pugi::xml_node node, bool board, const std::string& boardName) {
  EVMOpenRequest request;
  request.node = node;
  if (board) {
    AddBoard("board", boardName.empty() ? node.name() : boardName);
    // The board file is written just before the refresh, so exactly one emulated device should be
    // found as index 0.
    EXPECT_EQ(OrvaneUsbHidRefresh(kQuillbusVendorId, kQuillbusProductId), 1);
    request.deviceIndex = 0;
    request.deviceHandle = OrvaneUsbHidGetDevHandle(0);
  } else {
    request.simulation = true;
  }
  auto* form = new TDiagramForm(area, &request);
  // Work that the form posts while it is built runs before the form is returned.
  PumpEvents();
  return form;
}

// Tracing stops when the trace object goes, so later tests do not append to this file.
BoardTrace::~BoardTrace() { QuillbusSetTrace(nullptr); }

void BoardTrace::Mark() {
  QuillbusSetTrace(path_.c_str());
  // mark_ is the number of lines already in the trace; later reads skip them.
  mark_ = testsupport::ReadLines(path_).size();
}

std::vector<std::string> BoardTrace::Commands() const {
  std::vector<std::string> out;
  const auto lines = testsupport::ReadLines(path_);
  for (size_t i = mark_; i < lines.size(); ++i)
    if (lines[i].rfind("0 > ", 0) == 0) out.push_back(lines[i].substr(4));
  return out;
}

BoardServer::BoardServer() : boardFile_(dir_.File("remote.board")), server_(new QProcess) {}

BoardServer::~BoardServer() {
  Stop();
  delete server_;
}

void BoardServer::Stop() {
  server_->terminate();
  server_->waitForFinished();
}

void BoardServer::StopFromAnyThread() {
  // Only reads the process id and signals it, without waiting; a processId of 0 means no process
  // is running, so nothing is sent.
  if (const qint64 pid = server_->processId()) ::kill(pid_t(pid), SIGTERM);
}

bool BoardServer::Serve(const std::string& boardText) {
  testsupport::WriteFile(boardFile_, boardText);
  server_->start(QCoreApplication::applicationDirPath() + "/quillbus-board",
                 {"--port", "0", QString::fromStdString(boardFile_)});
  if (!server_->waitForStarted()) return false;
  QString output;
  // The WaitFor result is ignored: on a timeout the regex check below fails and reports what was
  // read.
  WaitFor([&] {
    server_->waitForReadyRead(50);
    output += QString::fromUtf8(server_->readAllStandardOutput());
    return output.contains('\n');
  });
  const QRegularExpressionMatch match = QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)").match(output);
  if (!match.hasMatch()) {
    ADD_FAILURE() << "the board server said: " << output.toStdString();
    return false;
  }
  port_ = match.captured(1);
  return true;
}

void BoardServer::ConnectDialog(FakeDialogs& dialogs) {
  dialogs.modal = [&](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("Port")->setText(port_);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("ServerName")->text(), "127.0.0.1");
    Press("Connect")(dialog);
  };
  MainForm->NetworkConnect1Click();
  // Cleared after the click, so later modal forms are cancelled again.
  dialogs.modal = {};
}

bool BoardServer::Connect(FakeDialogs& dialogs, const std::string& boardText) {
  if (!Serve(boardText)) return false;
  // Counted before connecting, so the wait sees a window added after that point.
  const size_t before = MainForm->MdiChildren().size();
  ConnectDialog(dialogs);
  return WaitFor([&] { return MainForm->MdiChildren().size() > before; });
}

std::vector<std::string> BoardTrace::Lines() const { return Lines(0); }

std::vector<std::string> BoardTrace::Lines(size_t from, size_t to) const {
  const auto lines = testsupport::ReadLines(path_);
  // Positions count from the mark and are clamped to the file: with mark 5, 12 lines and from 3,
  // begin is 8 and the default `to` gives end 12, so four lines are returned.
  const size_t begin = std::min(mark_ + std::min(from, lines.size()), lines.size());
  // end never falls below begin, so a `to` smaller than `from` gives an empty range.
  const size_t end = std::max(begin, to == SIZE_MAX ? lines.size() : std::min(mark_ + to, lines.size()));
  return std::vector<std::string>(lines.begin() + std::ptrdiff_t(begin), lines.begin() + std::ptrdiff_t(end));
}

void HostTest::Start() {
  CreatePermanentWindows();
  started_ = true;
}

void HostTest::StartSmallWindows() {
  LogForm = new TLogForm;
  AboutBox = new TAboutBox;
  LoadForm = new TLoadForm;
  SelectEVMForm = new TSelectEVMForm;
  TCPConnectForm = new TTCPConnectForm;
  started_ = true;
}

std::string HostTest::LogText() {
  PumpEvents();
  // Empty text while no log form exists.
  return LogForm ? LogForm->Memo->toPlainText().toStdString() : std::string();
}

int HostTest::LogCount(const std::string& line) {
  int count = 0;
  // Whole lines are compared exactly, so a line that only contains `line` is not counted.
  for (const QString& text : QString::fromStdString(LogText()).split('\n'))
    if (text.toStdString() == line) ++count;
  return count;
}

bool HostTest::WaitForListings(int count) {
  return WaitFor([&] { return LogCount("Change Done") >= count; });
}

std::vector<TDiagramForm*> HostTest::Windows() { return MainForm ? MainForm->MdiChildren() : std::vector<TDiagramForm*>{}; }

std::vector<uint8_t> HostTest::Eeprom(int board, int address, int count) {
  // Zero-filled to `count` bytes; the read writes into them.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  QuillbusReadEeprom(board, address, bytes.data(), count);
  return bytes;
}

}  // namespace hosttest
