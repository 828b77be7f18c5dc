// Answers the next modal dialog of a given class from inside its exec():
// a zero-interval timer waits for the dialog to become the active modal
// widget and the active window (so that its focus is set), then hands it
// to the answer once. A file dialog over a dialog is not made the active
// window offscreen: with WhenActive false, it is answered as soon as it is
// the modal widget. The timer dies with its owner,
// so an answer whose dialog never opened does not leak into the next case.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

template <class TForm, class TAnswer>
std::unique_ptr<QTimer> AnswerModal(TAnswer Answer, bool WhenActive = true) {
  auto Timer = std::make_unique<QTimer>();
  QTimer* Raw = Timer.get();
  QObject::connect(Raw, &QTimer::timeout, Raw, [Raw, Answer, WhenActive] {
    auto* Form = qobject_cast<TForm*>(QApplication::activeModalWidget());
    if (!Form || (WhenActive && !Form->isActiveWindow())) return;
    Raw->stop();
    Answer(*Form);
  });
  Timer->start(0);
  return Timer;
}

// The texts of the message boxes shown while Action runs, each accepted.
inline QStringList ShownBoxes(const std::function<void()>& Action) {
  QStringList Texts;
  const auto Box = AnswerModal<QMessageBox>([&Texts](QMessageBox& B) {
    Texts << B.text();
    B.accept();
  });
  Action();
  return Texts;
}
