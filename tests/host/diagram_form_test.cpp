// The board window as the main window uses it: construction from a
// request, the link status display, closing, and Set ID.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QCheckBox>
#include <QPushButton>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QTest>
#include <QImage>
#include <QScrollArea>
#include <QStatusBar>
#include <pugixml.hpp>
#include <thread>

#include "host/about_box.h"
#include "link/board_id.h"
#include "host/diagram_form.h"
#include "host/select_evm_form.h"
#include "link/usbi2c.h"
#include "registers/evm_applications_form.h"
#include "quillbus/quillbus.h"
#include "tests/host/host_support.h"

namespace {

using namespace hosttest;

// Fixture for the board-window tests. It loads the default board list, starts the small shared
// windows, and gives every board node of the list to the select form. Open can then build a
// request from the same list.
class DiagramFormTest : public HostTest {
 protected:
  // The order matters. The base setup runs first, and the list must parse before its nodes are
  // handed on. A parse failure stops the setup here, before StartSmallWindows runs.
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(list_.load_string(kDefaultBoardList));
    StartSmallWindows();
    // Each child of the list's root element is added under its own element name, so every board
    // kind in the list is known to SelectEVMForm.
    for (pugi::xml_node node : list_.document_element().children()) SelectEVMForm->AddEVM(node.name(), node);
  }

  // A window for board 0 of the emulator (plugged first), or a simulation.
  TDiagramForm* Open(const char* kind, bool simulation) {
    // The request carries the board's XML node and the simulation flag. The device index and
    // handle are filled only for a real board.
    EVMOpenRequest request;
    request.node = list_.document_element().child(kind);
    request.simulation = simulation;
    if (!simulation) {
      // An emulated board is plugged first. The HID refresh must then find exactly one device with
      // the Quillbus vendor and product IDs, so index 0 and its handle both refer to that board.
      AddBoard("board", "QMX7XXXEVM");
      EXPECT_EQ(OrvaneUsbHidRefresh(kQuillbusVendorId, kQuillbusProductId), 1);
      request.deviceIndex = 0;
      request.deviceHandle = OrvaneUsbHidGetDevHandle(0);
    }
    // The form is created on the fixture's MDI area. As the first test shows, the area gets one
    // sub-window for it.
    return new TDiagramForm(&area_, &request);
  }

  // request.node points into this document, so the document must live as long as every window
  // opened from it.
  pugi::xml_document list_;
  QMdiArea area_;
};

// A fresh board window shows its board as connected: title, sample rate, firmware and ID in the
// about box, and an enabled Update Firmware. Status code 6 then turns all of these to Disconnected
// or N/A and disables the firmware update.
TEST_F(DiagramFormTest, ABoardWindowShowsItsBoardConnected) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  EXPECT_EQ(form->windowTitle(), "QMX7XXXEVM");
  ASSERT_NE(form->SubWindow(), nullptr);
  EXPECT_EQ(area_.subWindowList().size(), 1);
  EXPECT_FALSE(form->IsSimulation());
  EXPECT_EQ(form->GetLink()->GetDeviceHandle(), OrvaneUsbHidGetDevHandle(0));
  // StatusText(n) reads status panel n. Panel 0 holds the link state and panel 2 the USB sample
  // rate.
  EXPECT_EQ(form->StatusText(0), "EVM Status: Connected");
  EXPECT_EQ(form->StatusText(2), "USB Fs = 48000");
  EXPECT_EQ(AboutBox->Firmware->text(), "1.03");
  EXPECT_EQ(AboutBox->ID->text(), "QMX7XXXEVM");
  EXPECT_TRUE(form->UpdateFirmware->isEnabled());
  // The window's link declares its six fixed device slots.
  EXPECT_EQ(form->GetLink()->GetDeviceCount(), 6);

  // Code 6 is the code the next test's table maps to Disconnected for a board.
  form->UpdateEVMStatus(6);
  EXPECT_EQ(form->StatusText(0), "EVM Status: Disconnected");
  EXPECT_EQ(form->StatusText(2), "USB Fs = N/A");
  EXPECT_EQ(AboutBox->Firmware->text(), "N/A");
  EXPECT_EQ(AboutBox->ID->text(), "N/A");
  EXPECT_FALSE(form->UpdateFirmware->isEnabled());
}

// A board window and a simulated window are given the same codes. Only 32 makes the simulated one
// read Connected; every other code leaves it at Simulation.
TEST_F(DiagramFormTest, StatusTextFollowsTheLinkCodes) {
  TDiagramForm* board = Open("QMX7XXXEVM", false);
  TDiagramForm* simulated = Open("QMX7200EVM", true);
  EXPECT_EQ(simulated->StatusText(0), "EVM Status: Simulation");
  // One row per status code, with the panel-0 text each window must show. For example, 12 and 20
  // both give Communications Error on the board, while 1 and 512 leave it Connected.
  const struct {
    int code;
    const char* board;
    const char* simulated;
  } cases[] = {
      {32, "EVM Status: Connected", "EVM Status: Connected"},
      {1, "EVM Status: Connected", "EVM Status: Simulation"},
      {6, "EVM Status: Disconnected", "EVM Status: Simulation"},
      {12, "EVM Status: Communications Error", "EVM Status: Simulation"},
      {20, "EVM Status: Communications Error", "EVM Status: Simulation"},
      {512, "EVM Status: Connected", "EVM Status: Simulation"},
  };
  for (const auto& c : cases) {
    // Both windows are reset with 32 before each case, so each result depends only on that case's
    // code and not on the case before it.
    board->UpdateEVMStatus(32);
    simulated->UpdateEVMStatus(32);
    board->UpdateEVMStatus(c.code);
    simulated->UpdateEVMStatus(c.code);
    EXPECT_EQ(board->StatusText(0), c.board) << c.code;
    EXPECT_EQ(simulated->StatusText(0), c.simulated) << c.code;
  }
}

TEST_F(DiagramFormTest, ReportsFromTheLinkThreadReachTheStatusBar) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  // The static callback takes the form as its context. It is called from a thread other than the
  // GUI thread, with 12, the code that the status table maps to Communications Error.
  std::thread worker([form] { TDiagramForm::UpdateEVMStatusCallback(form, "", 0, 12); });
  worker.join();
  // Queued from the other thread, shown once the GUI thread runs.
  EXPECT_EQ(form->StatusText(0), "EVM Status: Connected");
  // WaitFor has to let the GUI thread process the queued update. A plain check at this point would
  // still see Connected.
  EXPECT_TRUE(WaitFor([&] { return form->StatusText(0) == "EVM Status: Communications Error"; }));
}

// While the link holds a device handle, CloseWindow only minimizes the sub-window and the form
// stays. Once the handle is cleared, the status reads Disconnected and FileExit1Execute finishes
// the link. The form itself goes away only when events are next processed.
TEST_F(DiagramFormTest, CloseIsRefusedWhileTheBoardIsHeld) {
  // The QPointer becomes null when the form is destroyed, so deletion can be checked without
  // touching a dangling pointer.
  QPointer<TDiagramForm> form = Open("QMX7XXXEVM", false);
  form->CloseWindow();
  PumpEvents();
  ASSERT_FALSE(form.isNull());
  EXPECT_TRUE(form->SubWindow()->isMinimized());
  EXPECT_FALSE(form->IsClosing());

  form->GetLink()->SetDeviceHandle(nullptr);
  EXPECT_EQ(form->StatusText(0), "EVM Status: Disconnected");
  // The link is taken before the exit, so that Finished can be checked on the link itself right
  // after FileExit1Execute.
  TUSBI2C* link = form->GetLink();
  form->FileExit1Execute();
  EXPECT_TRUE(link->Finished());
  // The deletion is deferred. After the pump, the QPointer is null and the area has no sub-windows
  // left.
  PumpEvents();
  EXPECT_TRUE(form.isNull());
  EXPECT_TRUE(area_.subWindowList().isEmpty());
}

// SetIDClick writes the board-ID block only when a name is decided. A cancelled picker writes
// nothing, a picked board writes its name, and a null sender writes the window caption without
// showing any dialog. The whole 0x300-byte range from 0x1F00 is compared, so a stray write
// anywhere in 0x1F00..0x21FF would also fail the test.
TEST_F(DiagramFormTest, SetIdWritesExactlyTheBlock) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  const std::vector<uint8_t> before = Eeprom(0, 0x1F00, 0x300);
  const struct {
    const char* what;
    bool sender;
    FakeDialogs::Script answer;
    std::string written;  // "" when nothing may be written
  } cases[] = {
      {"menu, cancelled", true, nullptr, ""},
      {"menu, picked", true, PickBoard("QMX7200EVM"), "QMX7200EVM"},
      {"no sender: the caption", false, nullptr, "QMX7XXXEVM"},
  };
  for (const auto& c : cases) {
    // The saved EEPROM is restored before each case, so a write made by an earlier case cannot
    // show up in the next comparison. The write must report all 0x300 bytes.
    ASSERT_EQ(QuillbusWriteEeprom(0, 0x1F00, before.data(), static_cast<int>(before.size())), 0x300);
    dialogs_.modal = c.answer;
    dialogs_.modalForms.clear();
    // Passing the SetID action as sender follows the menu path, which shows the picker. nullptr
    // takes the path that uses the caption and shows no dialog.
    form->SetIDClick(c.sender ? form->SetID : nullptr);
    EXPECT_EQ(dialogs_.modalForms.size(), c.sender ? 1u : 0u) << c.what;
    std::vector<uint8_t> expected = before;
    if (!c.written.empty()) {
      const BoardIdBytes block = MakeBoardIdBlock(c.written);
      // The expected dump places the block at offset kBoardIdAddress − 0x1F00. This relies on the
      // block lying inside the 0x300 bytes that were read.
      std::copy(block.begin(), block.end(), expected.begin() + (kBoardIdAddress - 0x1F00));
    }
    EXPECT_EQ(Eeprom(0, 0x1F00, 0x300), expected) << c.what;
    // Writing an ID never renames the open window, even when the picked name differs from the
    // caption.
    EXPECT_EQ(form->windowTitle(), "QMX7XXXEVM") << c.what;
  }
}

// The editor reads the image written at 0x2000 and lists both applications and the one script.
// Everything is inspected inside the modal hook, while the dialog counts as open.
TEST_F(DiagramFormTest, EVMApplicationsOpensOneEditorOnTheBoardsStoredApplications) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  // Two applications, the second with one script of one record.
  const std::vector<uint8_t> image = {
      0x02, 0x20, 0x05, 0x20, 0x16,                                              // head
      'O', 'n', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,                // application at 0x2005
      'T', 'w', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x20, 0x29,    // application at 0x2016
      'G', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01,            // script at 0x2029
      0x00, 0x30, 0x05, 0x01, 0x7F};
  // The write must take every byte, so that the editor's read sees the complete image.
  ASSERT_EQ(QuillbusWriteEeprom(0, 0x2000, image.data(), int(image.size())), int(image.size()));
  TEVMApplicationsForm* editor = nullptr;
  std::vector<std::string> names;
  // The hook stands in for running the dialog: it receives the dialog and does its checks there.
  dialogs_.modal = [&](QDialog* dialog) {
    editor = qobject_cast<TEVMApplicationsForm*>(dialog);
    ASSERT_NE(editor, nullptr);
    // The editor reads the board shortly after it opens.
    ASSERT_TRUE(WaitFor([&] { return !editor->ReadEVMTimer->isActive(); }));
    // The iterator visits children right after their parent. "Go", the script of "Two", therefore
    // follows "Two".
    for (QTreeWidgetItemIterator it(editor->TreeView); *it; ++it) names.push_back((*it)->text(0).toStdString());
  };
  form->EVMApplications->trigger();
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Go"}));
  ASSERT_NE(editor, nullptr);
  // The editor works on the form's own link and keeps exactly the bytes it read.
  EXPECT_EQ(editor->Link(), form->GetLink());
  EXPECT_EQ(editor->Image(), image);
  // Later uses show the same editor.
  TEVMApplicationsForm* first = editor;
  // The second trigger runs the hook again and stores the dialog it is given. Equality with the
  // first pointer shows the same editor was reused, and the modal record lists the form name
  // twice.
  form->EVMApplications->trigger();
  EXPECT_EQ(editor, first);
  EXPECT_EQ(dialogs_.modalForms, (std::vector<std::string>{"EVMApplicationsForm", "EVMApplicationsForm"}));
}

// For a simulated board the editor's read fails with a message and AutoLoad stays disabled. Adding
// an application and pressing UpdateEVM then gives a second message saying nothing is written.
// Exactly these two messages appear.
TEST_F(DiagramFormTest, EVMApplicationsOfASimulatedBoardSaysItCannotReadAndWritesNothing) {
  TDiagramForm* form = Open("QMX7200EVM", true);
  TEVMApplicationsForm* editor = nullptr;
  dialogs_.modal = [&](QDialog* dialog) {
    editor = qobject_cast<TEVMApplicationsForm*>(dialog);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !editor->ReadEVMTimer->isActive(); }));
    EXPECT_FALSE(editor->AutoLoad->isEnabled());
    editor->AddApplication1->trigger();
    editor->UpdateEVM->click();
  };
  form->EVMApplications->trigger();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_NE(dialogs_.messages[0].find("Reading the EVM applications failed"), std::string::npos);
  EXPECT_NE(dialogs_.messages[1].find("nothing is written"), std::string::npos);
}

// CountDiagramAttributes counts Diagram-1, Diagram-2 and so on, in order, and stops at the first
// missing number. A has 1, 2 and 4, so the gap at 3 gives 2. B has none, so 0. C has 1 to 7
// without a gap, so 7.
TEST_F(DiagramFormTest, CountsNumberedDiagramAttributesUntilOneIsMissing) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(
      "<L><A Diagram-1='a' Diagram-2='b' Diagram-4='d'/><B/>"
      "<C Diagram-1='1' Diagram-2='2' Diagram-3='3' Diagram-4='4' Diagram-5='5' Diagram-6='6' Diagram-7='7'/></L>"));
  EXPECT_EQ(TDiagramForm::CountDiagramAttributes(document.child("L").child("A")), 2);
  EXPECT_EQ(TDiagramForm::CountDiagramAttributes(document.child("L").child("B")), 0);
  EXPECT_EQ(TDiagramForm::CountDiagramAttributes(document.child("L").child("C")), 7);
}

}  // namespace

namespace {

// Toolbar and menu defaults of a board window. There are seven zoom entries with 100% as the
// third, though this window starts at 200%. SPI is unchecked, EVMApplications is shown and
// CodecPort hidden. The View menu holds exactly these five actions, in this order.
TEST_F(DiagramFormTest, ToolbarAndMenusOfTheForm) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  ASSERT_EQ(form->ZoomBox->count(), 7);
  EXPECT_EQ(form->ZoomBox->itemText(2), "100%");
  EXPECT_EQ(form->ZoomBox->currentText(), "200%");
  EXPECT_TRUE(form->ActiveObjects->isChecked());
  EXPECT_FALSE(form->SPI->isChecked());
  EXPECT_EQ(form->SPI->text(), "Use SPI on EVM");
  EXPECT_TRUE(form->EVMApplications->isVisible());
  EXPECT_FALSE(form->CodecPort->isVisible());
  QStringList view;
  for (QAction* a : form->View->actions()) view << a->text();
  EXPECT_EQ(view, (QStringList{"&Init Script...", "&Command...", "&Register Inspector...", "&Test...",
                               "&Processing Blocks..."}));
}

// Each CodecPortClick toggles the port. The first click clears controller byte 0xFFB1 to 0 and
// offers Enable; the second sets it to 0x11 and offers Disable. Each toggle shows up as two
// commands in the trace, four in all.
TEST_F(DiagramFormTest, CodecPortToggleSendsClearThenSet) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  const std::string trace = dir_.File("trace.txt");
  // The trace is set just before the clicks and cleared before it is read, so the file holds only
  // the commands of these two clicks.
  QuillbusSetTrace(trace.c_str());
  form->CodecPortClick();
  EXPECT_EQ(form->CodecPort->text(), "Enable Codec Port");
  EXPECT_EQ(QuillbusGetControllerByte(0, 0xFFB1), 0);
  form->CodecPortClick();
  EXPECT_EQ(form->CodecPort->text(), "Disable Codec Port");
  EXPECT_EQ(QuillbusGetControllerByte(0, 0xFFB1), 0x11);
  QuillbusSetTrace(nullptr);
  std::vector<std::string> commands;
  // rfind(prefix, 0) == 0 is a starts-with test. substr(4) drops the four characters of "0 > ".
  for (const auto& line : testsupport::ReadLines(trace))
    if (line.rfind("0 > ", 0) == 0) commands.push_back(line.substr(4));
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "0A 12 04 00 06 01 00 FF B1 01", "0A 12 04 00 06 01 00 FF B1 10",
                          "0A 12 04 00 06 00 00 FF B1 01", "0A 12 04 00 06 00 00 FF B1 10"}));
}

// There are three attempts. An empty file name counts as cancelled and gives no message. A missing
// file gives the failure text with the warning icon. A well-formed file gives the success text,
// after which the link reports firmware 0x0104.
TEST_F(DiagramFormTest, FirmwareUpdateSaysHowItWent) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  dialogs_.messages.clear();  // the default list names pages this directory lacks
  dialogs_.warnings.clear();
  dialogs_.openFile = "";
  form->UpdateFirmwareClick();
  EXPECT_TRUE(dialogs_.messages.empty());
  dialogs_.openFile = dir_.File("missing.bin");
  form->UpdateFirmwareClick();
  testsupport::WriteFile(dir_.File("good.bin"), std::string("QBFW\x04\x01", 6) + std::string(64, 'x'));
  dialogs_.openFile = dir_.File("good.bin");
  form->UpdateFirmwareClick();
  EXPECT_EQ(dialogs_.messages, (std::vector<std::string>{"Firmware update failed. Please try DFU instead.",
                                                         "Firmware updated. Please disconnect and reconnect EVM."}));
  // The failure with the warning icon, the success with the information icon.
  EXPECT_EQ(dialogs_.warnings, std::vector<std::string>{"Firmware update failed. Please try DFU instead."});
  EXPECT_EQ(form->GetLink()->GetFirmwareVersion(), 0x0104);
}

// The activity lamp exists only after panel 1 has first been painted, and grab forces that paint.
// A status update before then finds no lamp. After it, an update lights the lamp, and the lamp
// goes out by itself, which WaitFor waits for.
TEST_F(DiagramFormTest, LampLightsOnTransfersAndGoesOut) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  form->UpdateEVMStatus(32);  // no lamp before the panel was first drawn
  EXPECT_EQ(form->GetActivityIndicator(), nullptr);
  form->StatusPanels[1]->grab();
  ASSERT_NE(form->GetActivityIndicator(), nullptr);
  EXPECT_FALSE(form->GetActivityIndicator()->IsLit());
  form->UpdateEVMStatus(32);
  EXPECT_TRUE(form->GetActivityIndicator()->IsLit());
  EXPECT_TRUE(WaitFor([&] { return !form->GetActivityIndicator()->IsLit(); }));
}

// The status bar stays enabled but takes neither mouse input nor focus.
TEST_F(DiagramFormTest, TheStatusBarTakesNoInputAndShowsItsTextsInNormalColours) {
  TDiagramForm* form = Open("QMX7200EVM", true);
  form->SubWindow()->resize(800, 600);
  PumpEvents();
  EXPECT_TRUE(form->StatusBar->isEnabled());
  EXPECT_TRUE(form->StatusBar->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(form->StatusBar->focusPolicy(), Qt::NoFocus);
  // The status text is drawn in the palette's normal text colour, not greyed.
  const QImage image = form->StatusPanels[0]->grab().toImage();
  const QColor text = form->StatusPanels[0]->palette().color(QPalette::Active, QPalette::WindowText);
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
  // The darkest pixel of the grabbed panel must be at most 0x20 lighter than the palette's text
  // colour. With black text (lightness 0), some pixel must have lightness 32 or less, which
  // greyed-out text would not reach.
  EXPECT_LE(darkest, text.lightness() + 0x20);
}

// Keyboard shortcuts use the WidgetWithChildrenShortcut context, so they act only when focus is
// inside the form. That is why the area is shown and activated and the scroll box gets focus
// before any key is sent.
TEST_F(DiagramFormTest, TheActionListsShortcutsReachTheirHandlers) {
  TDiagramForm* form = Open("QMX7200EVM", true);
  area_.resize(800, 600);
  area_.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&area_));
  area_.setActiveSubWindow(form->SubWindow());
  form->BlockDiagramScrollBox->setFocus();
  PumpEvents();
  QTest::keyClick(form->BlockDiagramScrollBox, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(form->BlockDiagramScrollBox, Qt::Key_S, Qt::ControlModifier);
  // Ctrl+N is bound to FileNew1 but opens no dialog, so the record holds only the open and save-as
  // dialogs.
  QTest::keyClick(form->BlockDiagramScrollBox, Qt::Key_N, Qt::ControlModifier);  // does nothing
  EXPECT_EQ(dialogs_.fileDialogs, (std::vector<std::string>{"open Open", "save Save As"}));
  for (QAction* action : {form->FileNew1, form->FileOpen1, form->FileSave1})
    EXPECT_EQ(action->shortcutContext(), Qt::WidgetWithChildrenShortcut);
  // Save As goes through the same handler as Save and adds a third dialog record.
  form->FileSaveAs1->trigger();  // the Save handler as well
  EXPECT_EQ(dialogs_.fileDialogs.size(), 3u);
}

}  // namespace

namespace {

// A refresh request whose last argument is 0 stops a refresh, but only for the block that
// currently owns the stream. After the second block takes over, the first block's stop leaves
// refreshing on and the period stays at 50.
TEST_F(DiagramFormTest, AStopEndsOnlyTheRefreshOfTheBlockItNames) {
  TDiagramForm* form = Open("QMX7XXXEVM", false);
  TUSBI2C* link = form->GetLink();
  TDiagramForm::ObjectRefreshRequest(form, 0x30, 3, 54, 16, 50);
  // A second widget takes the stream over; the first one's late stop leaves it running.
  TDiagramForm::ObjectRefreshRequest(form, 0, 255, 6, 112, 20);
  TDiagramForm::ObjectRefreshRequest(form, 0x30, 3, 54, 16, 0);
  EXPECT_TRUE(link->IsRefreshing());
  EXPECT_EQ(link->GetPeriod(), 50);
  TDiagramForm::ObjectRefreshRequest(form, 0, 255, 6, 112, 0);
  // Only the stop naming the owning block (0, 255, 6, 112) ends the stream. It ends
  // asynchronously, hence the WaitFor.
  EXPECT_TRUE(WaitFor([&] { return !link->IsRefreshing(); }));
}

}  // namespace
