// Image buttons: the drop-down part, hover drawing, image placement.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QtTest>

#include "Vantrel.ImageButtons.h"

using namespace Vantrel;

class TImageButtons : public QObject {
  Q_OBJECT

 private slots:
  // The default button is 105 wide, so 105 − 16 = 89 is the boundary: the rows expect x = 89 and x
  // = 80 to click and x = 95 to open the menu.
  void drop_down_part_is_the_right_16_pixels_data() {
    QTest::addColumn<int>("X");
    QTest::addColumn<bool>("DropsDown");
    QTest::newRow("x = 95 opens the menu") << 95 << true;
    QTest::newRow("x = 80 is a click") << 80 << false;
    QTest::newRow("x = 89 is still the main part") << 89 << false;
  }
  void drop_down_part_is_the_right_16_pixels() {
    QFETCH(int, X);
    QFETCH(bool, DropsDown);
    TImageButton Button;
    QCOMPARE(Button.size(), QSize(105, 105));
    QMenu Menu;
    Menu.addAction("Copier le lien");
    Button.SetDropDown(&Menu);
    Button.show();
    QSignalSpy Clicked(&Button, &QAbstractButton::clicked);
    QSignalSpy Shown(&Menu, &QMenu::aboutToShow);
    QTest::mouseClick(&Button, Qt::LeftButton, {}, QPoint(X, 50));
    QCOMPARE(Clicked.count(), DropsDown ? 0 : 1);
    QCOMPARE(Shown.count(), DropsDown ? 1 : 0);
    // The menu opens at the button's bottom-left corner, (0, 105) in button coordinates mapped to
    // the screen.
    if (DropsDown) QCOMPARE(Menu.pos(), Button.mapToGlobal(QPoint(0, 105)));
    Menu.hide();
  }

  // With no menu set, a press at x = 100 in the drop-down part calls OnDropDown instead.
  void on_drop_down_without_menu_and_double_click_is_two_clicks() {
    TImageButton Button;
    int DropDowns = 0;
    Button.OnDropDown = [&] { ++DropDowns; };
    Button.show();
    QTest::mouseClick(&Button, Qt::LeftButton, {}, QPoint(100, 10));
    QCOMPARE(DropDowns, 1);
    // The spy starts only now, so the count covers just the double-click sequence.
    QSignalSpy Clicked(&Button, &QAbstractButton::clicked);
    // What the system sends for a double click: press, release, double click, release.
    const QPointF At(20, 20);
    QTest::mouseClick(&Button, Qt::LeftButton, {}, At.toPoint());
    // The double-click event takes the place of a second press; the test expects the release after
    // it to emit a second clicked.
    QMouseEvent Double(QEvent::MouseButtonDblClick, At, Button.mapToGlobal(At), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&Button, &Double);
    QMouseEvent Release(QEvent::MouseButtonRelease, At, Button.mapToGlobal(At), Qt::LeftButton, {}, {});
    QApplication::sendEvent(&Button, &Release);
    QCOMPARE(Clicked.count(), 2);
  }

  void painting_centres_the_image_and_draws_the_arrow() {
    Carvelin::TImageList Images(32, 32);
    QImage Icon(32, 32, QImage::Format_ARGB32);
    Icon.fill(QColor(0, 128, 0));
    Images.Add(Icon);
    TImageButton Button;
    Button.resize(105, 80);
    Button.SetImages(&Images);
    Button.SetImageIndex(0);
    // A no-op drop-down handler with no menu; with it set, the arrow is expected at the pixel
    // checked below.
    Button.OnDropDown = [] {};
    bool PaintedLast = false;
    // The magenta pixel at (0, 0) is expected to survive in the grab, so the handler's drawing is
    // not painted over by the button.
    Button.OnPaint = [&](TImageButton*, QPainter& P) {
      PaintedLast = true;
      P.fillRect(0, 0, 1, 1, Qt::magenta);
    };
    // Scaled to the widget size so pixel coordinates match widget coordinates even when grab
    // returns a pixmap at a higher device pixel ratio.
    QImage Shot = Button.grab().toImage().scaled(Button.size());
    QVERIFY(PaintedLast);
    QCOMPARE(Shot.pixelColor(0, 0), QColor(Qt::magenta));
    // Centred on the whole width: (105 − 32) / 2 = 36 and (80 − 32) / 2 = 24, so (36, 24) is the
    // image's top-left pixel and (35, 24) lies just outside it.
    QCOMPARE(Shot.pixelColor((105 - 32) / 2, (80 - 32) / 2), QColor(0, 128, 0));
    QCOMPARE(Shot.pixelColor((105 - 32) / 2 - 1, (80 - 32) / 2), Button.palette().color(QPalette::Window));
    // x = 105 − 16 + 4 + 4 = 93 and y = (80 − 4) / 2 + 1 = 39.
    QCOMPARE(Shot.pixelColor(105 - 16 + 4 + 4, (80 - 4) / 2 + 1), QColor(Qt::black));  // the arrow
    Button.setEnabled(false);
    Shot = Button.grab().toImage().scaled(Button.size());
    QCOMPARE(Shot.pixelColor(105 - 16 + 4 + 4, (80 - 4) / 2 + 1), QColor(128, 128, 128));
    // (52, 40) lies inside the image, which spans x 36..67 and y 24..55, so a disabled button is
    // expected to draw it in grey.
    const QColor Grey = Shot.pixelColor(52, 40);
    QVERIFY(Grey.red() == Grey.green() && Grey.green() == Grey.blue());
  }
};

QTEST_MAIN(TImageButtons)
#include "Vantrel.ImageButtons.ui.moc"
