// The edit box of the telephone fields. A paste into a ten-character field
// keeps the clipboard text's digits and drops its separators (spaces, dots,
// dashes); when anything else is there or the digits do not fit, the paste
// is refused whole (PasteRefused) rather than made into another number. The
// clipboard itself is left alone.
#pragma once

#include <QLineEdit>

namespace Carvelin {

class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

  bool DisablePaste = false;
  // The paste of the keyboard shortcut and of the context menu.
  void Paste();

 signals:
  // A paste into a ten-character field that is not a number's digits and
  // separators, or whose digits do not fit: the field is left as it was;
  // Pasted is the clipboard's text.
  void PasteRefused(const QString& Pasted);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
};

}  // namespace Carvelin
