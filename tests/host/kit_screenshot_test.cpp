// A screenshot of every page of every board of the kit's board list, in the
// board window, at every zoom the zoom box offers: the widgets that draw an
// image of their own (the streaming readouts and the touch block) draw it
// inside their rectangles, so every object under and beside them is seen as
// it would be without them, and no control sits over them; no real control
// covers anything the diagram draws but its own widget's rectangle.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QWidget>
#include <QRect>
#include <pugixml.hpp>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "common/canvas.h"
#include "diagram/streaming_widget.h"
#include "tests/host/diagram_pages_fixture.h"
#include "tests/host/kit_controls.h"

using namespace hosttest;

namespace {

void CollectStreaming(TGUIObject* object, std::vector<TStreamingShape*>& out) {
  if (auto* widget = dynamic_cast<TStreamingShape*>(object)) out.push_back(widget);
  if (auto* group = dynamic_cast<TGUIGroup*>(object))
    for (unsigned i = 0; i < group->GetChildCount(); ++i) CollectStreaming(group->GetChild(i), out);
}

std::vector<TStreamingShape*> StreamingWidgets(TBlockDiagram* page) {
  std::vector<TStreamingShape*> out;
  for (unsigned i = 0; i < page->ObjectCount(); ++i) CollectStreaming(page->Object(i), out);
  return out;
}

// A page of a board of the kit: its index in the board window, the clock
// page being the one after the last.
struct KitPage {
  std::string board;
  int index;
  bool clock;
  std::string Name() const { return board + "-" + (clock ? std::string("clock") : "page" + std::to_string(index + 1)); }
};

void PrintTo(const KitPage& page, std::ostream* out) { *out << page.Name(); }

// Every page the kit's board list names, each a test of its own so that
// none runs long under the sanitisers.
std::vector<KitPage> KitPages() {
  std::vector<KitPage> pages;
  pugi::xml_document list;
  if (!list.load_file(PALISAR_SOURCE_DIR "/boards/EVM.xml")) return pages;
  for (pugi::xml_node board : list.document_element().children()) {
    int count = 0;
    while (count < 5 && board.attribute(("Diagram-" + std::to_string(count + 1)).c_str())) ++count;
    for (int i = 0; i < count; ++i) pages.push_back({board.name(), i, false});
    if (board.attribute("Diagram-Clock")) pages.push_back({board.name(), count, true});
  }
  return pages;
}

// The pixels of two images of one size and format that differ inside `r`.
int Differing(const QImage& a, const QImage& b, const QRect& r, QPoint* first = nullptr) {
  int count = 0;
  const QRect area = r & a.rect();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x)
      if (pa[x] != pb[x] && !count++ && first) *first = QPoint(x, y);
  }
  return count;
}

// The widget's rectangle with room for its outline (drawn one pixel past
// its corner, with the highlight's width).
QRect Outline(const TGUIObject* widget) {
  const TPointF a = widget->GetPlacedPoint(0), b = widget->GetPlacedPoint(1);
  return QRect(QPoint(int(a.x), int(a.y)), QPoint(int(b.x), int(b.y))).normalized().adjusted(-4, -4, 5, 5);
}

class KitScreenshotTest : public DiagramPagesTest, public ::testing::WithParamInterface<KitPage> {
 protected:
  // What the paint box shows of the current page.
  static QImage Screenshot(TDiagramForm* form) {
    form->Redraw();
    return form->Foreground()->Image().copy();
  }

  // Compares the page with and without its streaming widgets; a failure names the page.
  static void CheckPage(TDiagramForm* form, const std::string& name) {
    TBlockDiagram* page = form->CurrentPage();
    ASSERT_NE(page, nullptr) << name;
    const std::vector<TStreamingShape*> widgets = StreamingWidgets(page);
    const QImage with = Screenshot(form);
    for (TStreamingShape* widget : widgets) widget->SetVisible(false);
    const QImage without = Screenshot(form);
    for (TStreamingShape* widget : widgets) widget->SetVisible(true);
    ASSERT_EQ(with.size(), without.size()) << name;
    ASSERT_EQ(with.format(), without.format()) << name;

    // Outside the widgets, the page is what it is without them: the
    // differing pixels all lie inside their outlines.
    QImage outside = with;
    for (TStreamingShape* widget : widgets) {
      const QRect r = Outline(widget) & with.rect();
      for (int y = r.top(); y <= r.bottom(); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(without.constScanLine(y)) + r.left(), r.width(),
                    reinterpret_cast<QRgb*>(outside.scanLine(y)) + r.left());
    }
    QPoint first(-1, -1);
    EXPECT_EQ(Differing(outside, without, without.rect(), &first), 0)
        << name << ": first at " << first.x() << "," << first.y();
    // And each widget is drawn in its place: its image covers what lies under it.
    for (TStreamingShape* widget : widgets) {
      const QRect r = Outline(widget).adjusted(6, 6, -6, -6);
      EXPECT_GT(Differing(with, without, r), r.width() * r.height() / 2) << name << ": " << widget->GetFunctionName();
    }
    // No control of the page's widgets covers one of them: on screen, with
    // the controls, each rectangle shows what the diagram drew there.
    form->Redraw();
    const QImage screen = form->BlockDiagramPaintBox->grab().toImage().convertToFormat(with.format());
    ASSERT_EQ(screen.size(), with.size()) << name;
    // Left to be looked at; quickly packed, there are many.
    EXPECT_TRUE(screen.save(QString::fromStdString(std::string(HOST_TEST_OUTPUT_DIR "/kit-") + name + ".png"),
                            "PNG", 80));
    for (TStreamingShape* widget : widgets) {
      const TPointF a = widget->GetPlacedPoint(0), b = widget->GetPlacedPoint(1);
      const QRect r = QRect(QPoint(int(a.x), int(a.y)), QPoint(int(b.x), int(b.y))).normalized();
      EXPECT_EQ(Differing(screen, with, r), 0) << name << ": " << widget->GetFunctionName();
    }
    CheckControls(form, name);
  }

  // Under each control shown the diagram is of one colour: the control
  // covers nothing. A control on its widget's rectangle is looked at with
  // the widget left out (its own outline lies under it); one beside its
  // widget covers nothing of that widget either.
  static void CheckControls(TDiagramForm* form, const std::string& name) {
    QWidget* box = form->BlockDiagramPaintBox;
    const QImage page = Screenshot(form);
    for (const PageControl& c : PageControls(form->CurrentPage())) {
      if (!c.control->isVisible()) continue;
      QImage under = page;
      if (c.onRectangle) {
        c.widget->TGUIObject::SetVisible(false);
        under = Screenshot(form);
        c.widget->TGUIObject::SetVisible(true);
      }
      const QRect at = QRect(c.control->mapTo(box, QPoint(0, 0)), c.control->size()) & under.rect();
      if (at.isEmpty()) continue;  // off the page: the page controls test says so
      const QRgb plain = reinterpret_cast<const QRgb*>(under.constScanLine(at.top()))[at.left()];
      int covered = 0;
      QPoint first;
      for (int y = at.top(); y <= at.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(under.constScanLine(y));
        for (int x = at.left(); x <= at.right(); ++x)
          if (line[x] != plain && !covered++) first = QPoint(x, y);
      }
      EXPECT_EQ(covered, 0) << name << ": " << c.name << " covers the diagram from " << first.x() << ","
                            << first.y();
    }
    Screenshot(form);
  }
};

TEST_P(KitScreenshotTest, EveryPageShowsTheObjectsBesideItsImageWidgets) {
  const KitPage& kit = GetParam();
  LoadList("");
  TDiagramForm* form = OpenBoardWindow(&area_, list_.document_element().child(kit.board.c_str()), false);
  ASSERT_NE(form, nullptr) << kit.board;
  // The clock page is reached through "DConf".
  if (kit.clock) {
    ASSERT_NE(form->ClockPage(), nullptr) << kit.Name();
    form->ShowClockPage();
  } else {
    ASSERT_LT(kit.index, form->PageCount()) << kit.Name();
    form->SelectDiagram(kit.index);
  }
  // At every zoom the box offers.
  ASSERT_EQ(form->ZoomBox->count(), 7);
  for (int z = 0; z < form->ZoomBox->count(); ++z) {
    form->ZoomBox->setCurrentIndex(z);
    CheckPage(form, kit.Name() + "-" + form->ZoomBox->itemText(z).toStdString());
  }
  delete form;
  PumpEvents();
}

INSTANTIATE_TEST_SUITE_P(Kit, KitScreenshotTest, ::testing::ValuesIn(KitPages()),
                         [](const ::testing::TestParamInfo<KitPage>& info) {
                           std::string name = info.param.Name();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The pages above are every page of the kit's board windows, and the kit
// has its live widgets on one page at least.
TEST_F(DiagramPagesTest, TheKitScreenshotsCoverEveryPageAndAPageWithImageWidgets) {
  const std::vector<KitPage> kit = KitPages();
  LoadList("");
  size_t pages = 0;
  int streamingPages = 0;
  for (pugi::xml_node board : list_.document_element().children()) {
    TDiagramForm* form = OpenBoardWindow(&area_, board, false);
    ASSERT_NE(form, nullptr) << board.name();
    for (int i = 0; i <= form->PageCount(); ++i) {
      const bool clock = i == form->PageCount();
      if (clock && !form->ClockPage()) break;
      const KitPage page{board.name(), i, clock};
      EXPECT_TRUE(std::any_of(kit.begin(), kit.end(), [&](const KitPage& k) { return k.Name() == page.Name(); }))
          << page.Name() << " has no screenshot test";
      ++pages;
      streamingPages += !StreamingWidgets(clock ? form->ClockPage() : form->Page(i)).empty();
    }
    delete form;
    PumpEvents();
  }
  EXPECT_EQ(pages, kit.size());
  EXPECT_GE(streamingPages, 1);
}

}  // namespace
