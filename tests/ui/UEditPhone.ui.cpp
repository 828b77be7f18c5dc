// The telephone edit's paste keeps the digits, refuses what would become
// another number, and leaves the clipboard alone.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include "UEditPhone.h"

using namespace Carvelin;

// QtTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// with the same name minus that suffix.
class TEditPhone : public QObject {
  Q_OBJECT

 private slots:
  void paste_keeps_digits_data() {
    QTest::addColumn<int>("MaxLength");
    QTest::addColumn<bool>("Disabled");
    QTest::addColumn<QString>("Before");
    QTest::addColumn<QString>("Clipboard");
    QTest::addColumn<QString>("After");
    QTest::addColumn<bool>("Refused");
    // Spaces, dashes and dots drop out, leaving exactly the 10 digits that the max length allows.
    QTest::newRow("separators dropped") << 10 << false << "" << "01 23-45.67 89" << "0123456789" << false;
    QTest::newRow("after the typed digits") << 10 << false << "0612" << "34 56 78" << "0612345678" << false;
    // Cut to the room, the digits would make another number.
    QTest::newRow("more than the room") << 10 << false << "0612" << "34 56 78 90 12" << "0612" << true;
    // Whatever is not a separator would leave the digits of another number.
    QTest::newRow("international form") << 10 << false << "" << "+33 6 11 22 33 44" << "" << true;
    // The nine digits would fit, but the leading + is not a separator, so the paste is still
    // refused.
    QTest::newRow("international form that fits") << 10 << false << "" << "+33 6 11 22 33" << "" << true;
    QTest::newRow("a letter") << 10 << false << "" << "06 11 22 33 4O" << "" << true;
    // U+00A0 and U+202F count as separators, like an ordinary space.
    QTest::newRow("non-breaking spaces") << 10 << false << "" << "06\u00a011\u202f22 33 44" << "0611223344" << false;
    // At a max length of 20 the text goes in unchanged, separators and all; in these rows the
    // digit filtering applies only at 10.
    QTest::newRow("other lengths paste as is") << 20 << false << "" << "01 23" << "01 23" << false;
    // With DisablePaste the text stays as it was and no refusal is emitted.
    QTest::newRow("paste disabled") << 10 << true << "06" << "1234" << "06" << false;
  }
  void paste_keeps_digits() {
    QFETCH(int, MaxLength);
    QFETCH(bool, Disabled);
    QFETCH(QString, Before);
    QFETCH(QString, Clipboard);
    QFETCH(QString, After);
    QFETCH(bool, Refused);
    TEdit Edit;
    QSignalSpy Refusals(&Edit, &TEdit::PasteRefused);
    Edit.setMaxLength(MaxLength);
    Edit.DisablePaste = Disabled;
    Edit.setText(Before);
    Edit.show();
    // All rows share the system clipboard, so each row sets its own text before pasting.
    QGuiApplication::clipboard()->setText(Clipboard);
    QTest::keySequence(&Edit, QKeySequence::Paste);
    QCOMPARE(Edit.text(), After);
    QCOMPARE(QGuiApplication::clipboard()->text(), Clipboard);
    QCOMPARE(Refusals.size(), Refused ? 1 : 0);
    // The refusal signal's first argument is the whole clipboard text.
    if (Refused) QCOMPARE(Refusals.front().front().toString(), Clipboard);
  }

  // The clipboard holds both an image and text: the paste uses the filtered text, and the image
  // must still be there afterwards.
  void paste_leaves_an_image_on_the_clipboard() {
    auto* Data = new QMimeData;
    QImage Image(4, 4, QImage::Format_RGB32);
    Image.fill(Qt::red);
    Data->setImageData(Image);
    Data->setText("01 02");
    QGuiApplication::clipboard()->setMimeData(Data);
    TEdit Edit;
    Edit.setMaxLength(10);
    Edit.show();
    QTest::keySequence(&Edit, QKeySequence::Paste);
    QCOMPARE(Edit.text(), QString("0102"));
    QVERIFY(QGuiApplication::clipboard()->mimeData()->hasImage());
  }
};

// Builds main, which creates the application object and runs each test slot of TEditPhone.
QTEST_MAIN(TEditPhone)
#include "UEditPhone.ui.moc"
