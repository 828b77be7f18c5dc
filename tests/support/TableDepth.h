// How deep a rich-text view nests its tables: what its layout time doubles with.
#pragma once

#include <QTextFrame>
#include <QTextTable>

#include <algorithm>

inline int TableDepth(const QTextFrame* Frame) {
  int Deepest = 0;
  for (const QTextFrame* Child : Frame->childFrames()) Deepest = std::max(Deepest, TableDepth(Child));
  return Deepest + (qobject_cast<const QTextTable*>(Frame) ? 1 : 0);
}
