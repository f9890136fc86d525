#pragma once

#include <QtGlobal>

// How long the row work of one event-loop turn may take (a slice of a reply's build, or the rows coming
// into sight): a third of a frame at 60 Hz. The list's layout and paint after a slice take about as long
// again under OBS's theme, and a slice may end a row late: a turn must still fit in one frame
// (docs/performance.md has the figures for longer slices).
inline constexpr qint64 sliceBudgetNanoseconds = 5 * 1000 * 1000;
