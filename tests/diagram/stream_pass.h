// A pass of a streaming widget's own refresh as the board window delivers
// it: every register window is told what the pass read, then the widget
// that asked for the stream gets its report.
#pragma once

#include "diagram/streaming_widget.h"

namespace diagramtest {

inline void DeliverPass(TStreamingShape& widget, int device, int page, unsigned reg, int count = 1) {
  widget.OnRegisterChanged(device, page, reg);
  widget.StreamReport(page, int(reg), count);
}

}  // namespace diagramtest
