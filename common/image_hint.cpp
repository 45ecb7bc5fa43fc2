/*
 * Shows an image hint: a framed panel that holds a JPEG decoded from a file, or the decoder's
 * error text when decoding fails. A panel sizes itself to its content plus a 10-pixel margin, and
 * FitInto shrinks it to the room it is shown in, scaling the picture or wrapping the text. A text
 * item opens its panel when clicked, beside the text and inside the owner's view, allowing for a
 * scroll area's scroll offsets. Each click first closes the previous panel, so an item keeps at
 * most one open; unhighlighting and destroying the item close it too.
 */
#include "common/image_hint.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "common/jpeg.h"

namespace {

// A path in a message has no blanks to break at: it breaks anywhere.
QTextOption Wrapping() {
  QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

// The height of `text` laid out in lines of `width`.
int WrappedHeight(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  layout.setTextOption(Wrapping());
  layout.beginLayout();
  qreal height = 0;
  // Each line takes the full width and is stacked below the previous one; the height is rounded up
  // to whole pixels.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return int(std::ceil(height));
}

}  // namespace

TImagePanel::TImagePanel(QWidget* owner, const std::string& fileName) : QFrame(owner) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  // A null picture means decoding failed, and error_ then holds the text shown instead.
  picture_ = DecodeJpeg(fileName, &error_);
  if (!picture_.isNull()) {
    resize(picture_.width() + 10, picture_.height() + 10);
  } else {
    const QFontMetrics metrics(font());
    // The error is first sized as one unwrapped line.
    resize(metrics.horizontalAdvance(QString::fromStdString(error_)) + 12, metrics.height() + 10);
  }
}

void TImagePanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  if (!picture_.isNull()) {
    // The picture is drawn at (2, 2), inside the 1-pixel frame.
    painter.drawImage(2, 2, picture_);
  } else {
    painter.drawText(QRectF(rect().adjusted(5, 5, -5, -5)), QString::fromStdString(error_), Wrapping());
  }
}

void TImagePanel::FitInto(const QSize& room) {
  // Nothing changes when the room is 12 pixels or less in either direction, or when the panel
  // already fits.
  if (room.width() <= 12 || room.height() <= 12 || (width() <= room.width() && height() <= room.height())) return;
  if (!picture_.isNull()) {
    // The picture is scaled to fit within the room less the 10-pixel margin, keeping its aspect
    // ratio.
    picture_ = picture_.scaled(room - QSize(10, 10), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    resize(picture_.width() + 10, picture_.height() + 10);
  } else {
    // The same 12 pixels of frame and margin as an unwrapped line.
    const int lines = WrappedHeight(QString::fromStdString(error_), font(), room.width() - 12);
    // The width is capped at the room, and the height grows to fit the wrapped lines.
    resize(std::min(width(), room.width()), lines + 10);
  }
}

TGUITextImageHint::TGUITextImageHint(QWidget* ownerWindow, const std::string& file, int yOffset, const float* at,
                                     const std::string& text, int size)
    : TGUIText(at, text, size), fileName(file), owner(ownerWindow), hintYOffset(yOffset) {}

TGUITextImageHint::~TGUITextImageHint() { ClosePanel(); }

void TGUITextImageHint::ClosePanel() {
  delete panel.data();
  panel = nullptr;
}

bool TGUITextImageHint::Click(int x, int y) {
  // A missed click returns false and leaves any open panel as it is.
  if (mode == 0 || !ClickTest(x, y)) return false;
  ClosePanel();
  // Without an owner, the click is taken but nothing is shown.
  if (!owner) return true;
  QWidget* parent = owner.data();
  int scrollX = 0, scrollY = 0;
  // In a scroll area, the panel goes into its viewport, and the text's position is moved back by
  // the scroll offsets.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
    scrollX = area->horizontalScrollBar()->value();
    scrollY = area->verticalScrollBar()->value();
    parent = area->viewport();
  }
  panel = new TImagePanel(parent, fileName);
  // Beside the text, but inside the view it is shown in: moved left or up
  // as far as it would run out (the file's offset may be any int).
  const QSize view = parent->size();
  panel->FitInto(view);
  const int left = int(ClampCoordinate(width + placedPosition.x - float(scrollX)));
  const int top = int(ClampCoordinate(placedPosition.y - float(scrollY) + float(hintYOffset)));
  // For example, in a 400-pixel view a 150-pixel panel asked to sit at 300 is moved to 250.
  panel->move(std::clamp(left, 0, std::max(0, view.width() - panel->width())),
              std::clamp(top, 0, std::max(0, view.height() - panel->height())));
  panel->show();
  return true;
}

void TGUITextImageHint::OnUnhighlighted() { ClosePanel(); }
