#include "UEditPhone.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace Carvelin {

namespace {
bool IsSeparator(QChar C) {
  return C == u' ' || C == u'.' || C == u'-' || C == u'\u00a0' || C == u'\u202f' || C == u'\t';
}
}  // namespace

void TEdit::Paste() {
  if (DisablePaste) return;
  if (maxLength() != 10) return paste();
  const QString Pasted = QGuiApplication::clipboard()->text();
  // Only the separators of a written number go; any other character (a
  // "+33", a letter) would leave digits of another number.
  QString Digits;
  for (const QChar C : Pasted) {
    if (C >= u'0' && C <= u'9')
      Digits += C;
    else if (!IsSeparator(C))
      return emit PasteRefused(Pasted);
  }
  // Cut to the room, the digits would make another number.
  if (text().size() - selectedText().size() + Digits.size() > maxLength()) return emit PasteRefused(Pasted);
  insert(Digits);  // replaces the selection
}

void TEdit::keyPressEvent(QKeyEvent* Event) {
  if (Event->matches(QKeySequence::Paste)) {
    Paste();
    Event->accept();
    return;
  }
  QLineEdit::keyPressEvent(Event);
}

void TEdit::contextMenuEvent(QContextMenuEvent* Event) {
  QMenu* Menu = createStandardContextMenu();
  Menu->setAttribute(Qt::WA_DeleteOnClose);
  if (QAction* PasteAction = Menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
    disconnect(PasteAction, &QAction::triggered, nullptr, nullptr);
    PasteAction->setEnabled(!DisablePaste && PasteAction->isEnabled());
    connect(PasteAction, &QAction::triggered, this, &TEdit::Paste);
  }
  Menu->popup(Event->globalPos());
}

void TEdit::mouseReleaseEvent(QMouseEvent* Event) {
  // The middle-button paste of the X selection would bypass the digit rule.
  if (Event->button() == Qt::MiddleButton) {
    Event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(Event);
}

}  // namespace Carvelin
