// libFuzzer harness of the diagram page loader: each input is a diagram
// file, loaded as a page on a board window's paint box, shown, placed,
// zoomed, drawn once, hovered and clicked at a few points, its controls
// used, and destroyed, as a board window would use it.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSlider>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/canvas.h"
#include "common/gui_object.h"
#include "diagram/block_diagram.h"
#include "diagram/context.h"
#include "platform/gui/dialogs.h"

namespace {

void NoWrite(void*, int, int, int, int) {}
void NoPoll(void*, int, int, int, int, int) {}
void NoBlock(void*, int, int, uint8_t*, int, bool, bool) {}
int NoGPIO(void*, int, bool) { return 0; }
void NoEvent(void*, TGUIObject*, int) {}

struct NullProgress : TLoadProgress {
  void SetText(const std::string&) override {}
  void SetPosition(int) override {}
  void Repaint() override {}
};

// No dialog may wait for an answer: every one is answered at once.
struct NoDialogs : IDialogs {
  void Message(QWidget*, const std::string&, const std::string&) override {}
  int RunModal(QDialog*) override { return 0; }
  std::string OpenFile(QWidget*, const std::string&, const std::string&) override { return ""; }
  std::string SaveFile(QWidget*, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    return "";
  }
  bool InputQuery(QWidget*, const std::string&, const std::string&, std::string&) override { return false; }
};

int windowTag = 0;
NullProgress progress;
NoDialogs dialogs;
std::string inputPath;
// The board window's scroll box and the paint box in it: the owner of every
// page's controls.
QScrollArea* scrollBox = nullptr;
QWidget* paintBox = nullptr;

void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// Uses every control the page put on its layer, and the amplifiers' slider
// windows: each box and button clicked, each edit given a huge and a plain
// value, each list and combo stepped, each slider moved to its ends.
void UseControls(QWidget* layer) {
  std::vector<QWidget*> controls;
  if (layer)
    for (QWidget* w : layer->findChildren<QWidget*>()) controls.push_back(w);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SliderForm")
      for (QWidget* c : w->findChildren<QWidget*>()) controls.push_back(c);
  for (QWidget* w : controls) {
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The record box writes its log into the working directory.
      if (button->text().startsWith("Record to ")) continue;
      button->click();
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      for (const char* text : {"-1e39", "3"}) {
        edit->setText(QString::fromLatin1(text));
        PressKey(edit, Qt::Key_Return);
      }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      PressKey(combo, Qt::Key_Down);
      PressKey(combo, Qt::Key_Up);
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
      slider->setValue(slider->maximum());
      slider->setValue(slider->minimum());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row);
        emit list->itemDoubleClicked(list->item(row));
      }
    }
  }
}

}  // namespace

// fontconfig keeps its caches until exit: not a fault of the loader.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Widgets need an application; no display is needed. It and the shown
  // scroll box stay to the end: libFuzzer ends with exit(), after Qt's own
  // globals are gone, and a window destroyed then crashes in Qt.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(*argc, *argv);
  (void)app;
  SetDialogs(&dialogs);
  scrollBox = new QScrollArea;
  paintBox = new QWidget;
  scrollBox->setWidget(paintBox);
  paintBox->resize(640, 480);
  scrollBox->resize(320, 240);
  scrollBox->show();
  inputPath = QDir::tempPath().toStdString() + "/diagram_loader_fuzz." + std::to_string(::getpid()) + ".svg";
  std::atexit([] { std::remove(inputPath.c_str()); });  // one file per process, gone with it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(inputPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  TDiagramContext context;
  context.window = &windowTag;
  context.backgroundColour = 0x00F0F0F0;
  context.objectEvent = NoEvent;
  context.objectWrite = NoWrite;
  context.objectRefreshRequest = NoPoll;
  context.blockTransfer = NoBlock;
  context.scriptGPIO = NoGPIO;
  context.addDevice = [](unsigned, unsigned, unsigned) {};
  context.progress = &progress;
  context.owner = paintBox;
  const qsizetype windows = QApplication::topLevelWidgets().size();

  std::unique_ptr<TBlockDiagram> page;
  try {
    page = std::make_unique<TBlockDiagram>(inputPath, context);
  } catch (const TDiagramLoadError&) {
    return 0;  // bad input is refused, as it should be
  }

  // The board window's zoom: the page's factor, then a second placement.
  page->SetZoom(page->GetZoomFactor(), 0, 0);
  page->SetZoom(1.0, 5, -3);
  page->SetVisible(true);

  TCanvas canvas;
  canvas.SetSize(160, 120, 0x00F0F0F0);
  {
    TCanvasLock lock(canvas);
    for (unsigned i = 0; i < page->ObjectCount(); ++i) page->Object(i)->Paint(&canvas);
  }

  const int points[][2] = {{0, 0}, {10, 10}, {40, 30}, {80, 60}, {150, 110}, {-5, 500}};
  for (const auto& p : points) {
    for (unsigned i = 0; i < page->ObjectCount(); ++i) {
      TGUIObject* object = page->Object(i);
      object->HitTest(p[0], p[1]);
      object->MouseMove(p[0], p[1]);
      object->Click(p[0], p[1]);
    }
    // A few fade steps, as the timer would run them.
    for (int k = 0; k < 3; ++k) page->GetProximityTimer()->Tick();
  }
  UseControls(page->ControlLayer());
  // The window's notice that a window's registers changed.
  for (unsigned i = 0; i < page->RegisterWindowCount(); ++i) {
    TI2CObject* window = page->RegisterWindow(i);
    window->OnRegisterChanged(window->GetDevice(), window->GetPage(), unsigned(window->GetFirstRegister()));
  }
  page->SetVisible(false);
  page.reset();
  // The page takes every control and window it made with it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (!paintBox->children().isEmpty() || QApplication::topLevelWidgets().size() != windows) {
    std::fprintf(stderr, "the page left %d controls on the paint box and %d windows\n",
                 int(paintBox->children().size()), int(QApplication::topLevelWidgets().size() - windows));
    std::abort();
  }
  return 0;
}
