// The main window without boards: its frame and menus, the board list,
// simulated boards, the Window menu, and a screenshot.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QTest>
#include <QLineEdit>
#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/application.h"
#include "host/diagram_form.h"
#include "host/main_form.h"
#include "host/select_evm_form.h"
#include "link/usbi2c.h"
#include "quillbus/quillbus.h"
#include "registers/evm_applications_form.h"
#include "tests/host/host_support.h"

namespace {

using namespace hosttest;

// Adds nothing to HostTest. It names the suite and is the base of NetworkConnectTest, so both
// suites share the same Start, dialogs_ and board setup.
class MainFormTest : public HostTest {};

TEST_F(MainFormTest, FrameAndMenusAreThoseOfTheForm) {
  Start();
  EXPECT_EQ(MainForm->windowTitle(), "Palisar");
  EXPECT_EQ(MainForm->File1->title(), "&File");
  EXPECT_EQ(MainForm->Window1->title(), "&Window");
  EXPECT_EQ(MainForm->Help1->title(), "&Help");
  // Each entry gives a menu and, in order, the object name and text of every action it must hold.
  // The size check below fails first if an action is added or dropped, which keeps the indexing in
  // range. The Window menu is left out because UpdateWindowMenu fills it from the open windows.
  const struct {
    QMenu* menu;
    std::vector<std::pair<const char*, const char*>> items;  // object name, text ("" for a separator)
  } menus[] = {
      {MainForm->File1,
       {{"NewEVMSimulation", "New EVM Simulation..."},
        {"NetworkConnect1", "Network Connect..."},
        {"N1", ""},
        {"FileExitItem", "E&xit"}}},
      {MainForm->Help1, {{"HelpAboutItem", "&About..."}}},
  };
  for (const auto& m : menus) {
    const QList<QAction*> actions = m.menu->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(m.items.size()));
    for (size_t i = 0; i < m.items.size(); ++i) {
      EXPECT_EQ(actions[static_cast<qsizetype>(i)]->objectName(), m.items[i].first);
      EXPECT_EQ(actions[static_cast<qsizetype>(i)]->text(), m.items[i].second);
    }
  }
  // The empty text expected for N1 is a separator's, not that of an untitled item.
  EXPECT_TRUE(MainForm->N1->isSeparator());
  EXPECT_TRUE(MainForm->BoardListLoaded());
}

TEST_F(MainFormTest, ABoardListThatCannotBeReadIsReportedOnceAndLeavesTheListEmpty) {
  const struct {
    const char* what;
    const char* xml;  // nullptr: no file at all
    bool fifo = false;  // a FIFO without a writer: reading it would never end
    const char* says = "";  // what the message gives after the folder
  } cases[] = {
      {"missing", nullptr, false,
       " (No such file or directory); no board can be opened. Palisar reads it from the folder it is started in"},
      {"not well-formed", "<EVMList>\n  <QMX7XXXEVM>\n</EVMList>", false,
       " is not well-formed (Start-end tags mismatch at line 3, column 3)"},
      {"empty", "", false, " is not well-formed (No document element found at line 1, column 1)"},
      {"a FIFO", nullptr, true, " (not a regular file)"},
  };
  // Each case is a full start and teardown inside one test. The steps at the end of the loop undo
  // what Start and AddBoard set up, so the next case starts from no windows, no board and a fresh
  // Quillbus state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file left by the previous case would make mkfifo fail with EEXIST and would be read in
    // place of this case's contents.
    std::filesystem::remove(dir_.File("EVM.xml"));
    if (c.xml) WriteBoardList(c.xml);
    if (c.fifo) {
      // The FIFO has no writer, so the expected "(not a regular file)" shows it was rejected
      // before being opened for reading.
      ASSERT_EQ(::mkfifo(dir_.File("EVM.xml").c_str(), 0600), 0);
    }
    dialogs_.messages.clear();
    dialogs_.warnings.clear();
    dialogs_.modalForms.clear();
    AddBoard("board", "QMX7XXXEVM");
    Start();
    // Waits until the attached board has been listed once, so the checks below that it opened no
    // window are made after it was seen.
    ASSERT_TRUE(WaitForListings(1));
    EXPECT_FALSE(MainForm->BoardListLoaded());
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    // Equal lists mean that every message shown used the warning icon.
    EXPECT_EQ(dialogs_.warnings, dialogs_.messages);  // a failure: the warning icon
    EXPECT_EQ(LogCount(dialogs_.messages[0]), 1);
    // The folder it looked in (the one it was started in), then the reason.
    const std::string& text = dialogs_.messages[0];
    const std::string folder = "the folder \"" + std::filesystem::current_path().string() + "\"";
    EXPECT_NE(text.find(folder + c.says), std::string::npos) << text;
    // The attached board opens nothing and asks nothing.
    EXPECT_TRUE(Windows().empty());
    EXPECT_TRUE(dialogs_.modalForms.empty());
    // A simulation offers the empty list.
    int offered = -1;
    // Run when the board picker is shown modally. It records how many kinds are offered, then
    // presses Select. With zero entries, Select must open no window.
    dialogs_.modal = [&](QDialog* dialog) {
      offered = dialog->findChild<QListWidget*>("EVMList")->count();
      Press("Select")(dialog);
    };
    MainForm->NewEVMSimulationClick();
    EXPECT_EQ(offered, 0);
    EXPECT_TRUE(Windows().empty());
    dialogs_.modal = nullptr;
    DestroyPermanentWindows();
    started_ = false;
    RemoveBoard("board");
    PumpEvents();
    QuillbusReset();
    QuillbusSetBoardsDir(boards_.c_str());
  }
}

TEST_F(MainFormTest, NewEVMSimulationOpensThePickedBoardKind) {
  Start();
  // With no script, the dialog closes without a pick: only its form name is recorded and no window
  // opens.
  dialogs_.modal = nullptr;  // cancelled
  MainForm->NewEVMSimulation->trigger();
  EXPECT_EQ(dialogs_.modalForms, std::vector<std::string>{"SelectEVMForm"});
  EXPECT_TRUE(Windows().empty());
  // The list holds the board kinds of the file, in its order, the first one selected.
  EXPECT_EQ(SelectEVMForm->EVMList->count(), 3);
  // Index 1 holding "My_Board" checks that the file's order is kept.
  EXPECT_EQ(SelectEVMForm->EVMList->item(1)->text(), "My_Board");

  dialogs_.modal = PickBoard("QMX7200EVM");
  MainForm->NewEVMSimulation->trigger();
  ASSERT_EQ(Windows().size(), 1u);
  TDiagramForm* form = Windows()[0];
  EXPECT_EQ(form->windowTitle(), "QMX7200EVM");
  EXPECT_TRUE(form->IsSimulation());
  EXPECT_TRUE(form->IsConnected());
  // A simulation counts as connected through a link that has no device handle.
  EXPECT_EQ(form->GetLink()->GetDeviceHandle(), nullptr);
  EXPECT_EQ(form->StatusText(0), "EVM Status: Simulation");
  // The list is filled once.
  EXPECT_EQ(SelectEVMForm->EVMList->count(), 3);
}

TEST_F(MainFormTest, WindowMenuListsTheDiagramWindowsAndActivatesThem) {
  Start();
  MainForm->show();
  // Opens two simulations in this order; the Window menu must number them &1 and &2 to match.
  for (const char* kind : {"QMX7XXXEVM", "QMX7200EVM"}) {
    dialogs_.modal = PickBoard(kind);
    MainForm->NewEVMSimulationClick();
  }
  ASSERT_EQ(Windows().size(), 2u);
  MainForm->UpdateWindowMenu();
  QList<QAction*> actions = MainForm->Window1->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "&1 QMX7XXXEVM");
  EXPECT_EQ(actions[1]->text(), "&2 QMX7200EVM");
  actions[0]->trigger();
  EXPECT_EQ(MainForm->MdiArea()->activeSubWindow(), Windows()[0]->SubWindow());
  // The menu is rebuilt after activation, because the check marks come from the active window at
  // the time it is built.
  MainForm->UpdateWindowMenu();
  actions = MainForm->Window1->actions();
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[1]->isChecked());
  actions[1]->trigger();
  EXPECT_EQ(MainForm->MdiArea()->activeSubWindow(), Windows()[1]->SubWindow());
}

TEST_F(MainFormTest, StartUpCreatesTheApplicationsEditorWithoutABoard) {
  Start();
  ASSERT_NE(EVMApplicationsForm, nullptr);
  EXPECT_EQ(EVMApplicationsForm->Link(), nullptr);
  // Its one read finds no board: nothing is read and the timer ends.
  ASSERT_TRUE(WaitFor([] { return !EVMApplicationsForm->ReadEVMTimer->isActive(); }));
  EXPECT_EQ(EVMApplicationsForm->TreeView->topLevelItemCount(), 0);
}

TEST_F(MainFormTest, HelpNetworkAndExitCommands) {
  Start();
  MainForm->show();
  // Neither dialog has a script, so both are cancelled. They are recorded in the order they were
  // triggered.
  MainForm->HelpAboutItem->trigger();
  MainForm->NetworkConnect1->trigger();  // cancelled: nothing is connected
  EXPECT_EQ(dialogs_.modalForms, (std::vector<std::string>{"AboutBox", "TCPConnectForm"}));
  QSignalSpy closed(MainForm, &TMainForm::Closed);
  MainForm->FileExitItem->trigger();
  // Exit emits Closed exactly once and hides the window.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(MainForm->isVisible());
}

TEST_F(MainFormTest, ANetworkConnectWhereNothingListensSaysWhy) {
  // A port that was free a moment ago: nothing listens there.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 with the address zeroed lets the kernel pick a free loopback port, and
  // getsockname reads it back. Closing the socket without listen leaves nothing there, so the
  // connect is refused.
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  ::close(socket);

  Start();
  dialogs_.modal = [port](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("ServerName")->setText("127.0.0.1");
    dialog->findChild<QLineEdit*>("Port")->setText(QString::number(port));
    Press("Connect")(dialog);
  };
  MainForm->NetworkConnect1->trigger();
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.messages.empty(); }));
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.warnings, dialogs_.messages);
  const std::string& text = dialogs_.messages[0];
  EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  // The log line may be written after the dialog, so it is awaited. It must appear once.
  EXPECT_TRUE(WaitFor([&] { return LogCount(text) == 1; })) << LogText();
}

// A board server that takes a connection and never answers; closing it
// ends the connection.
class SilentServer {
 public:
  // Port 0 again lets the kernel choose the port. port_ stays 0 if the socket, bind, listen or
  // getsockname step fails, which StartConnect asserts against.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { Close(); }
  int Port() const { return port_; }
  // Waits (within a generous bound) for a caller and takes its connection.
  bool TakeCaller() {
    pollfd p{fd_, POLLIN, 0};
    // Waits up to 30000 ms. A timeout or a poll error returns false before accept4 is called.
    if (::poll(&p, 1, 30000) != 1) return false;
    caller_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return caller_ >= 0;
  }
  void Close() {
    // The caller is closed before the listener, and each descriptor is set to -1. A second Close,
    // as from the destructor, therefore closes nothing twice.
    for (int* fd : {&caller_, &fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  // The network dialog's answer: this server, Connect pressed.
  FakeDialogs::Script Dialog() const {
    // Captures a copy of the port rather than this, so the script does not refer to the server
    // object itself.
    return [port = port_](QDialog* dialog) {
      dialog->findChild<QLineEdit*>("ServerName")->setText("127.0.0.1");
      dialog->findChild<QLineEdit*>("Port")->setText(QString::number(port));
      Press("Connect")(dialog);
    };
  }
  // The exact warning and log text expected when the server closes the connection without sending
  // board information.
  std::string Failure() const {
    return "Network Connect to 127.0.0.1:" + std::to_string(port_) +
           " failed: cannot connect to board server 127.0.0.1:" + std::to_string(port_) +
           ": no board information from the server";
  }

 private:
  int fd_ = -1;
  int caller_ = -1;
  int port_ = 0;
};

// The main window started, and Network Connect to the silent server chosen.
class NetworkConnectTest : public MainFormTest {
 protected:
  void StartConnect(bool shown = false) {
    // Fatal assertions here only leave this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE so
    // that the test stops as well.
    ASSERT_GT(server_.Port(), 0);
    Start();
    if (shown) MainForm->show();
    dialogs_.modal = server_.Dialog();
    MainForm->NetworkConnect1->trigger();
    // Back at once, the connect still under way.
    ASSERT_TRUE(MainForm->NetworkConnecting());
  }

  // Built with the fixture, before the test body, so the port is known in StartConnect. Its
  // destructor closes both sockets.
  SilentServer server_;
};

TEST_F(NetworkConnectTest, ASilentServerLeavesTheWindowAnswering) {
  ASSERT_NO_FATAL_FAILURE(StartConnect());
  // The command greyed meanwhile.
  EXPECT_FALSE(MainForm->NetworkConnect1->isEnabled());
  EXPECT_TRUE(dialogs_.messages.empty());
  bool served = false;
  // A zero-delay timer only fires if the event loop is running, so this proves the window keeps
  // answering while the connect waits.
  QTimer::singleShot(0, MainForm, [&] { served = true; });
  EXPECT_TRUE(WaitFor([&] { return served; }));

  // Accepting the call and then closing it without a reply is what makes the connect fail. The
  // warning only arrives after that.
  ASSERT_TRUE(server_.TakeCaller());
  server_.Close();
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.messages.empty(); }));
  EXPECT_EQ(dialogs_.warnings, (std::vector<std::string>{server_.Failure()}));
  EXPECT_FALSE(MainForm->NetworkConnecting());
  EXPECT_TRUE(MainForm->NetworkConnect1->isEnabled());
  EXPECT_TRUE(WaitFor([&] { return LogCount(server_.Failure()) == 1; })) << LogText();
}

TEST_F(NetworkConnectTest, AConnectEndingAfterTheWindowClosedIsOnlyLogged) {
  ASSERT_NO_FATAL_FAILURE(StartConnect(true));
  // Exit before the server answers. The failure that follows must go to the log only, with no
  // dialog.
  MainForm->FileExitItem->trigger();
  ASSERT_TRUE(server_.TakeCaller());
  server_.Close();
  EXPECT_TRUE(WaitFor([&] { return LogCount(server_.Failure()) == 1; })) << LogText();
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(NetworkConnectTest, TheMainWindowGoesWhileAConnectRuns) {
  ASSERT_NO_FATAL_FAILURE(StartConnect());
  // Waits for the connect's deadline; its report goes nowhere.
  delete MainForm;
  // Cleared after the delete so that nothing later uses the deleted window. PumpEvents then runs
  // whatever the deletion queued.
  MainForm = nullptr;
  PumpEvents();
  EXPECT_TRUE(dialogs_.messages.empty());
}

}  // namespace
