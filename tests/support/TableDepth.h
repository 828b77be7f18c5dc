// How deep a rich-text view nests its tables (what its layout time doubles
// with), and how many cells its tables' grids hold.
#pragma once

#include <QTextFrame>
#include <QTextTable>

#include <algorithm>

inline int TableDepth(const QTextFrame* Frame) {
  int Deepest = 0;
  for (const QTextFrame* Child : Frame->childFrames()) Deepest = std::max(Deepest, TableDepth(Child));
  return Deepest + (qobject_cast<const QTextTable*>(Frame) ? 1 : 0);
}

inline qint64 TableCells(const QTextFrame* Frame) {
  qint64 Cells = 0;
  for (const QTextFrame* Child : Frame->childFrames()) Cells += TableCells(Child);
  if (const auto* Table = qobject_cast<const QTextTable*>(Frame)) Cells += qint64(Table->rows()) * Table->columns();
  return Cells;
}
