// The adjusted controls: density, image lists, scroll box, pop-up menu,
// date picker, list box, frame, helpers, busy indicator, virtual list box.
// Also run at QT_SCALE_FACTOR=2
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <functional>
#include <numbers>

#include "ModalAnswer.h"
#include "VCLPatches.h"

using namespace Carvelin;

// Lets QtTest keep std::vector<int> in a data column and fetch it in split_cols.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {
// Gives a whole-day TDateTime. An impossible date leaves 0, so callers pass only valid dates.
TDateTime Day(int Y, int M, int D) {
  TDateTime V = 0;
  Vantrel::TryEncodeDate(Y, M, D, V);
  return V;
}

// A frame of a widget as the screen would show it, in logical pixels.
QImage Grab(QWidget* Widget) {
  // grab() renders at the device pixel ratio, which is 2 under QT_SCALE_FACTOR=2. Scaling back to
  // the widget's size without smoothing, and setting the ratio to 1, makes pixel(x, y) address
  // logical pixels, so the same coordinates hold at both scales.
  QImage Image = Widget->grab().toImage().scaled(Widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  Image.setDevicePixelRatio(1);
  return Image;
}
}  // namespace

// Each private slot is one test, and a *_data slot feeds the rows of its namesake; cleanup runs
// after each test.
class TVCLPatches : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this after every test function. It undoes the DPI set by scale_to_dpi and the
  // clock pinned by the busy frame test, so no later test inherits them.
  void cleanup() {
    SetScreenDPI(0);
    SetBusyClock(nullptr);
  }

  // N is scaled by Dpi/96 and halves round away from zero: 2 at 120 is 2.5, giving 3; -2 gives
  // -2.5, giving -3; 105 at 144 is 157.5, giving 158.
  void scale_to_dpi_data() {
    QTest::addColumn<int>("Dpi");
    QTest::addColumn<int>("N");
    QTest::addColumn<int>("Scaled");
    QTest::newRow("96 unchanged") << 96 << 17 << 17;
    QTest::newRow("120, exact") << 120 << 16 << 20;
    QTest::newRow("120, half rounds up") << 120 << 2 << 3;  // 2.5
    QTest::newRow("144") << 144 << 105 << 158;              // 157.5
    QTest::newRow("120, negative half away from zero") << 120 << -2 << -3;
  }
  void scale_to_dpi() {
    QFETCH(int, Dpi);
    QFETCH(int, N);
    QFETCH(int, Scaled);
    SetScreenDPI(Dpi);
    QCOMPARE(ScaleToDPI(N), Scaled);
  }

  // Two 4x3 images, one opaque red and one half-transparent green, sit side by side in the strip.
  void image_list_strips_round_trip() {
    TImageList List(4, 3);
    for (QRgb C : {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128)}) {
      QImage I(4, 3, QImage::Format_ARGB32);
      I.fill(C);
      List.Add(I);
    }
    const QImage Strip = List.GetStrip();
    QCOMPARE(Strip.size(), QSize(8, 3));
    QCOMPARE(Strip.pixel(5, 1), qRgba(0, 255, 0, 128));  // alpha kept, not blended over black

    // The older strip: images over masks, a white mask pixel is transparent.
    QImage Legacy(8, 6, QImage::Format_RGB32);
    Legacy.fill(qRgb(10, 20, 30));
    for (int X = 0; X < 8; ++X)
      for (int Y = 3; Y < 6; ++Y) Legacy.setPixel(X, Y, X % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    // The 8x6 strip holds the two images on top and their masks below. Mask columns alternate
    // black and white, so column 0 of image 1 (strip column 4) stays opaque and its column 1
    // (strip column 5) turns transparent.
    List.SetStrip(Legacy);
    // An 8-pixel-wide strip of 4-pixel images gives back two images.
    QCOMPARE(List.Count(), 2);
    QCOMPARE(List.Image(1).pixel(0, 0), qRgba(10, 20, 30, 255));
    QCOMPARE(qAlpha(List.Image(1).pixel(1, 0)), 0);
  }

  void disabled_image_is_grey() {
    TImageList List(2, 2);
    QImage I(2, 2, QImage::Format_ARGB32);
    I.fill(qRgb(200, 40, 40));
    List.Add(I);
    QImage Out(2, 2, QImage::Format_ARGB32);
    Out.fill(Qt::transparent);
    QPainter P(&Out);
    // With false as the last argument, Draw paints the image in grey; the check asks only for
    // equal red, green and blue, not a particular grey.
    List.Draw(P, 0, 0, 0, false);
    P.end();
    const QRgb C = Out.pixel(0, 0);
    QVERIFY(qRed(C) == qGreen(C) && qGreen(C) == qBlue(C));
  }

  // Whole notches scroll lines; finer steps add up, the rest kept; a device
  // that gives pixels scrolls by them.
  void scroll_box_wheel_data() {
    QTest::addColumn<QList<QPoint>>("Events");  // x: pixel delta, y: angle delta
    QTest::addColumn<int>("Value");
    // Each notch of 120 moves one single step of 17 here, so -240 gives 34.
    QTest::newRow("two notches") << QList<QPoint>{{0, -240}} << 34;
    // Four -30 steps add up to one notch, so one step.
    QTest::newRow("quarter steps") << QList<QPoint>{{0, -30}, {0, -30}, {0, -30}, {0, -30}} << 17;
    // The total is -270: two steps, with 30 carried over.
    QTest::newRow("rest kept") << QList<QPoint>{{0, -90}, {0, -90}, {0, -90}} << 34;
    // Each change of direction starts the sum again, so 120 is never reached and the value stays
    // 0.
    QTest::newRow("turn back drops the rest") << QList<QPoint>{{0, -90}, {0, 60}, {0, -60}} << 0;
    // When a pixel delta is given, the angle is ignored and the value moves by the pixels: 25 + 8
    // = 33.
    QTest::newRow("pixels") << QList<QPoint>{{-25, -30}, {-8, -10}} << 33;
  }
  void scroll_box_wheel() {
    QFETCH(QList<QPoint>, Events);
    QFETCH(int, Value);
    TScrollBox Box;
    auto* Content = new QWidget;
    Content->setFixedSize(100, 2000);
    Box.setWidget(Content);
    Box.resize(120, 200);
    Box.verticalScrollBar()->setSingleStep(17);
    Box.show();
    for (const QPoint& E : Events) {
      // QPoint(0, E.x()) is the pixel delta and QPoint(0, E.y()) the angle delta, both vertical.
      QWheelEvent Wheel(QPointF(10, 10), Box.mapToGlobal(QPointF(10, 10)), QPoint(0, E.x()), QPoint(0, E.y()),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(Box.viewport(), &Wheel);
      // The box must accept each wheel event; otherwise the event would be passed on to the
      // parent.
      QVERIFY(Wheel.isAccepted());
    }
    QCOMPARE(Box.verticalScrollBar()->value(), Value);
  }

  void split_cols_data() {
    QTest::addColumn<int>("Count");
    QTest::addColumn<int>("MaxItems");
    QTest::addColumn<std::vector<int>>("Breaks");
    // 25 items at most 10 per column break before items 8, 16 and 24, giving four columns of 8, 8,
    // 8 and 1.
    QTest::newRow("25 by 10") << 25 << 10 << std::vector<int>{8, 16, 24};
    // A count equal to the maximum needs no break.
    QTest::newRow("10 by 10") << 10 << 10 << std::vector<int>{};
    // One item over the maximum gives columns of 5, 5 and 1.
    QTest::newRow("11 by 10") << 11 << 10 << std::vector<int>{5, 10};
    QTest::newRow("0 items") << 0 << 10 << std::vector<int>{};
  }
  void split_cols() {
    QFETCH(int, Count);
    QFETCH(int, MaxItems);
    QFETCH(std::vector<int>, Breaks);
    QCOMPARE(SplitColsBreaks(Count, MaxItems), Breaks);
  }

  void popup_menu_lays_out_columns_right_of_the_band() {
    TPopupMenu Menu;
    for (int I = 0; I < 25; ++I) Menu.addAction(QString("Élément %1").arg(I));
    // The first item's rect with no caption and one column, kept to check that the layout comes
    // back to it.
    const QRect Plain = Menu.ItemRect(Menu.actions()[0]);
    Menu.SetCaption("Patient");
    QVERIFY(Menu.FChanged);
    Menu.SplitCols(10);
    const auto A = Menu.actions();
    const int B = Menu.BandWidth();
    // The caption band is two text heights wide, and items start one pixel to its right.
    QCOMPARE(B, 2 * Menu.fontMetrics().boundingRect("A").height());
    QCOMPARE(Menu.ItemRect(A[0]).left(), Plain.left() + B + 1);
    // As in split_cols' 25-by-10 row, item 8 opens the second column level with item 0 and item 24
    // opens the fourth; item 7 sits just under item 6.
    QCOMPARE(Menu.ItemRect(A[8]).top(), Menu.ItemRect(A[0]).top());
    QCOMPARE(Menu.ItemRect(A[8]).left(), Menu.ItemRect(A[0]).right() + 1);
    QCOMPARE(Menu.ItemRect(A[24]).top(), Menu.ItemRect(A[0]).top());
    QCOMPARE(Menu.ItemRect(A[7]).top(), Menu.ItemRect(A[6]).bottom() + 1);
    QVERIFY(Menu.sizeHint().width() > 4 * Plain.width());

    Menu.popup(QPoint(0, 0));
    QTRY_VERIFY(Menu.isVisible());
    const QImage Shot = Grab(&Menu);
    // Two pixels in from the left edge lies inside the caption band, whose on-screen colour is
    // pinned here.
    QCOMPARE(Shot.pixelColor(Plain.left() + 2, Menu.ItemRect(A[0]).top() + 2), QColor(166, 202, 240));
    // A click on an item of the third column triggers it.
    QSignalSpy Triggered(A[17], &QAction::triggered);
    // Item 17 is in the third column, which holds items 16 to 23.
    QTest::mouseClick(&Menu, Qt::LeftButton, {}, Menu.ItemRect(A[17]).center());
    QCOMPARE(Triggered.count(), 1);

    Menu.SetCaption(QString());
    // With no caption and 100 allowed per column, the 25 items need no break, and item 0 returns
    // to its plain rect.
    Menu.SplitCols(100);
    QCOMPARE(Menu.ItemRect(A[0]), Plain);
  }

  void loose_dates_ignore_the_locale_data() {
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("Expected");  // dd/mm/yyyy hh:nn, or "" for a failure
    QTest::newRow("day first") << "01/02/2024" << "01/02/2024 00:00";
    QTest::newRow("with time") << "01/02/2024 10:30" << "01/02/2024 10:30";
    QTest::newRow("ISO date") << "2024-02-01" << "01/02/2024 00:00";
    // The time after T is dropped, unlike the day-first form with a time.
    QTest::newRow("ISO with T") << "2024-02-01T10:30:00" << "01/02/2024 00:00";
    QTest::newRow("garbage") << "demain" << "";
    QTest::newRow("no such day") << "31/02/2024" << "";
  }
  void loose_dates_ignore_the_locale() {
    QFETCH(QString, Text);
    QFETCH(QString, Expected);
    // The same text must give the same result under each default locale; the C locale is restored
    // afterwards.
    for (const char* Locale : {"en_US", "fr_FR", "de_DE"}) {
      QLocale::setDefault(QLocale(Locale));
      TDateTime V = 0;
      const bool Ok = TryStrToDateTimeLoose(Text, V);
      QCOMPARE(Ok, !Expected.isEmpty());
      if (Ok) QCOMPARE(QString::fromStdString(Vantrel::FormatDateTime("dd/mm/yyyy hh:nn", V)), Expected);
    }
    QLocale::setDefault(QLocale::c());
  }

  void date_picker_blank_focus_and_range() {
    QWidget Form;
    auto* Picker = new TDateTimePicker(&Form);
    auto* Other = new QLineEdit(&Form);
    Other->move(0, 40);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QSignalSpy Changed(Picker, &TDateTimePicker::OnChange);

    Picker->SetDateTime(1);  // 31/12/1899: no date
    QCOMPARE(Picker->Text(), QString());
    // With typed input parsed, a value of 0 becomes today's date once the edit takes the focus, as
    // the check after the focus round trip shows.
    Picker->SetParseInput(true);
    Picker->SetDateTime(0);
    // The focus goes elsewhere first, so that giving it back to the picker is a real focus change.
    Other->setFocus();
    QTRY_VERIFY(Other->hasFocus());
    Picker->setFocus();
    QTRY_VERIFY(Picker->Edit()->hasFocus());
    QCOMPARE(Picker->DateTime(), std::floor(Vantrel::Now()));

    // SetDates brings the value inside; AMax 0 sets no maximum.
    Picker->SetDates(Day(2020, 1, 1), Day(2021, 3, 4) + 0.5, 0);
    // SetDates takes the value, then the minimum, then the maximum. Raised to the minimum, the
    // value keeps only its day: 4 March 2021, not noon.
    QCOMPARE(Picker->DateTime(), Day(2021, 3, 4));
    QCOMPARE(Picker->MaxDate(), 0.0);
    // The value is above the maximum here, so it comes down to 30 June 2024, again without its
    // time.
    Picker->SetDates(Day(2030, 1, 1), Day(2021, 1, 1), Day(2024, 6, 30) + 0.75);
    QCOMPARE(Picker->DateTime(), Day(2024, 6, 30));
    QCOMPARE(Changed.count(), 0);  // none of this was the user

    // Once a maximum is set, a later day throws instead of being clamped.
    QVERIFY_THROWS_EXCEPTION(EDateTimeError, Picker->SetDateTime(Day(2024, 7, 1)));
    Picker->SetDateTime(Day(2024, 6, 30) + 0.99);  // days are compared, not times
    try {
      // The message names the minimum day as dd/mm/yyyy.
      Picker->SetDateTime(Day(2020, 12, 31));
      QFAIL("no exception");
    } catch (const EDateTimeError& E) {
      QCOMPARE(QString::fromUtf8(E.what()), QString::fromUtf8("La date est inférieure au minimum de 01/01/2021"));
    }
  }

  void date_picker_typed_input_data() {
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<double>("Expected");
    QTest::addColumn<QString>("Message");
    // Six digits read as ddmmyy, so 150324 gives 15 March 2024.
    QTest::newRow("loose") << "150324" << Day(2024, 3, 15) << QString();
    QTest::newRow("empty gives no date") << "  " << 0.0 << QString();
    // Unreadable text keeps the date and shows no message.
    QTest::newRow("garbage keeps the date") << "n'importe" << Day(2024, 1, 10) << QString();
    // A readable date out of range keeps the old date and shows the message.
    QTest::newRow("above the maximum") << "01/07/2024" << Day(2024, 1, 10)
                                       << QString::fromUtf8("La date dépasse le maximum de 30/06/2024");
  }
  void date_picker_typed_input() {
    QFETCH(QString, Typed);
    QFETCH(double, Expected);
    QFETCH(QString, Message);
    QWidget Form;
    auto* Picker = new TDateTimePicker(&Form);
    auto* Other = new QLineEdit(&Form);
    Other->move(0, 40);
    Picker->SetParseInput(true);
    Picker->SetDates(Day(2024, 1, 10), Day(2021, 1, 1), Day(2024, 6, 30));
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QSignalSpy Changed(Picker, &TDateTimePicker::OnChange);
    Picker->Edit()->setFocus();
    Picker->Edit()->selectAll();
    QTest::keyClicks(Picker->Edit(), Typed);
    QTest::keyClick(Picker->Edit(), Qt::Key_Return);
    QCOMPARE(Picker->DateTime(), Expected);
    // OnChange fires once only when the value differs from the starting 10 January 2024, which
    // happens in the loose and empty rows.
    QCOMPARE(Changed.count(), Expected != Day(2024, 1, 10) ? 1 : 0);
    // The message box is looked for among the picker's children; no box counts as an empty
    // message.
    auto* Box = Picker->findChild<QMessageBox*>();
    QCOMPARE(Box ? Box->text() : QString(), Message);
    QCOMPARE(Picker->Edit()->text(), Picker->Text());
  }

  // Closing a form while a date is typed in its picker changes nothing: the
  // picker is being destroyed when its edit loses the focus.
  void date_picker_destroyed_while_typing_reports_no_change() {
    QWidget Form;
    auto* Picker = new TDateTimePicker(&Form);
    Picker->SetParseInput(true);
    Picker->SetDates(Day(2024, 1, 10), Day(2021, 1, 1), Day(2024, 6, 30));
    Form.show();
    QVERIFY(QTest::qWaitForWindowActive(&Form));
    Picker->Edit()->setFocus();
    QTRY_VERIFY(Picker->Edit()->hasFocus());
    Picker->Edit()->selectAll();
    QTest::keyClicks(Picker->Edit(), QStringLiteral("150324"));
    // The spy starts after the typing, so it counts only what destroying the picker reports.
    QSignalSpy Changed(Picker, &TDateTimePicker::OnChange);
    delete Picker;
    QCOMPARE(Changed.count(), 0);
  }

  void date_picker_calendar_has_week_numbers_and_today() {
    TDateTimePicker Picker;
    Picker.SetDateTime(Day(2024, 2, 1));
    Picker.show();
    Picker.DropDown();
    QVERIFY(Picker.Calendar());
    QCOMPARE(Picker.Calendar()->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
    QCOMPARE(Picker.Calendar()->selectedDate(), QDate(2024, 2, 1));
    // French names whatever the machine's language.
    QCOMPARE(Picker.Calendar()->locale().monthName(2), QStringLiteral("février"));
    QCOMPARE(Picker.Calendar()->firstDayOfWeek(), Qt::Monday);
    // The Today button is a sibling of the calendar inside the pop-up, and the calendar must be
    // wide enough for it.
    auto* Today = Picker.Calendar()->parentWidget()->findChild<QPushButton*>();
    QVERIFY(Today->text().startsWith(QString::fromUtf8("Aujourd'hui : ")));
    QVERIFY(Picker.Calendar()->width() >= Today->sizeHint().width());
  }

  void date_picker_calendar_from_the_keyboard() {
    TDateTimePicker Picker;
    Picker.SetDateTime(Day(2024, 2, 1) + 0.5);
    Picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Picker));
    QSignalSpy Changed(&Picker, &TDateTimePicker::OnChange);
    // Alt+Down opens the calendar pop-up from the edit.
    QTest::keyClick(Picker.Edit(), Qt::Key_Down, Qt::AltModifier);
    QWidget* Popup = Picker.Calendar()->parentWidget();
    QVERIFY(Popup->isVisible());
    // A week later, taken with Enter; the time of day stays.
    QWidget* Days = Picker.Calendar()->focusProxy();
    QVERIFY(Days);
    QTest::keyClick(Days, Qt::Key_Down);
    QTest::keyClick(Days, Qt::Key_Return);
    // Down moves one week, from 1 to 8 February, and the 0.5 day part is kept.
    QCOMPARE(Picker.DateTime(), Day(2024, 2, 8) + 0.5);
    QCOMPARE(Changed.count(), 1);
    QVERIFY(!Popup->isVisible());
  }

  void list_box_owner_drawn_repaints_after_resize() {
    TListBox List;
    // The tester checks the signals of each change the list makes to its string model, and fails
    // through QtTest.
    QAbstractItemModelTester Tester(List.Items(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    List.Items()->setStringList({"un", "deux", "trois"});
    int Drawn = 0;
    List.OnDrawItem = [&](TListBox*, QPainter& P, int Index, QRect R, bool) {
      ++Drawn;
      P.drawText(R, List.Items()->stringList()[Index]);
    };
    List.SetStyle(lbOwnerDrawFixed);
    List.SetItemHeight(30);
    List.resize(200, 200);
    List.show();
    QVERIFY(QTest::qWaitForWindowExposed(&List));
    QTRY_VERIFY(Drawn >= 3);
    QCOMPARE(List.visualRect(List.Items()->index(1)).height(), 30);
    // The count is reset so that the resize alone must repaint all three rows.
    Drawn = 0;
    List.resize(220, 200);
    QTRY_COMPARE(Drawn, 3);
    List.SetItemIndex(2);
    QCOMPARE(List.ItemIndex(), 2);
  }

  void frame_release_from_its_own_handler() {
    // QPointer turns null once the frame is deleted, which is how the test sees Release take
    // effect.
    QPointer<TFrame> Frame = new TFrame;
    auto* Button = new QPushButton("Fermer", Frame);
    QObject::connect(Button, &QPushButton::clicked, Frame, [&] { Frame->Release(); });
    Frame->show();
    QTest::mouseClick(Button, Qt::LeftButton);
    QVERIFY(Frame);  // still there inside the handler's event
    // The deletion happens later, from the event loop that QTRY_VERIFY lets run.
    QTRY_VERIFY(!Frame);
  }

  // Every file dialog, to open or to save, starts in the folder of the last
  // file chosen in one of them, but never in the program's data folder.
  void file_dialogs_start_in_the_last_folder_outside_the_data_folder() {
    QTemporaryDir Home;
    const QDir H(Home.path());
    // Documents is where the dialogs start by default, Lettres holds the file to pick, and the
    // data folder under .local/share is where a dialog must never start.
    QVERIFY(H.mkpath("Documents") && H.mkpath("Lettres") && H.mkpath(".local/share/Carvelin2/Courriers"));
    QFile Letter(H.filePath("Lettres/cr.pdf"));
    QVERIFY(Letter.open(QIODevice::WriteOnly));
    // Saved so the environment can be restored before any check that could end the test early.
    const QByteArray OldHome = qgetenv("HOME"), OldData = qgetenv("XDG_DATA_HOME"),
                     OldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", Home.path().toUtf8());
    // With XDG_DATA_HOME unset, the data folder falls under HOME/.local/share. The empty config
    // folder keeps the expected start, HOME/Documents, independent of the user's configured
    // folders.
    qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", H.filePath("config").toUtf8());  // no user-dirs.dirs
    QStringList StartedIn;
    // Runs Dialog, answering its file dialog with File, or cancelling it when File is "".
    const auto Ask = [&StartedIn](const QString& File, const std::function<QStringList()>& Dialog) {
      const auto Answer = AnswerModal<QFileDialog>(
          [&StartedIn, File](QFileDialog& D) {
            // Canonical paths keep a symbolic link in the temporary path from breaking the
            // comparison.
            StartedIn << QFileInfo(D.directory().absolutePath()).canonicalFilePath();
            if (File.isEmpty()) return D.reject();
            D.selectFile(File);
            static_cast<QDialog&>(D).accept();  // QFileDialog::accept reads the chosen name
          },
          false);
      return Dialog();
    };
    // Open: with no earlier choice it starts in Documents, and picking Lettres/cr.pdf makes
    // Lettres the last folder.
    const QStringList Opened = Ask(H.filePath("Lettres/cr.pdf"), [] { return AskOpenFileNames(nullptr, {}, "*.pdf"); });
    // Save: it starts in Lettres and then picks a file inside the data folder.
    const QString Saved = Ask(H.filePath(".local/share/Carvelin2/Courriers/b.pdf"), [] {
                            return QStringList{AskSaveFileName(nullptr, {}, "b.pdf", "*.pdf")};
                          }).front();
    // Cancelled open: the last folder is the data folder, which is skipped, so the dialog starts
    // in Documents again and returns nothing.
    const QStringList Cancelled = Ask({}, [] { return AskOpenFileNames(nullptr, {}, "*.pdf", true); });
    // Each variable is put back, and those that were unset before are unset again.
    for (const auto& [Name, Value] : {std::pair{"HOME", OldHome}, {"XDG_DATA_HOME", OldData}, {"XDG_CONFIG_HOME", OldConfig}})
      if (Value.isNull())
        qunsetenv(Name);
      else
        qputenv(Name, Value);
    QCOMPARE(Opened, QStringList{H.filePath("Lettres/cr.pdf")});
    QCOMPARE(Saved, H.filePath(".local/share/Carvelin2/Courriers/b.pdf"));
    QVERIFY(Cancelled.isEmpty());
    const auto Canonical = [&H](const char* Folder) { return QFileInfo(H.filePath(Folder)).canonicalFilePath(); };
    QCOMPARE(StartedIn, QStringList({Canonical("Documents"), Canonical("Lettres"), Canonical("Documents")}));
  }

  void favorite_star_uses_915() {
    const QPolygon Star = FavoriteStarPoints(50, 50, 10, 20);
    // The ten points alternate between radius 20 (even indexes) and radius 10 (odd), starting at
    // the top, 20 above the centre.
    QCOMPARE(Star.size(), 10);
    QCOMPARE(Star[0], QPoint(50, 30));
    QCOMPARE(Star[2], QPoint(50 + 18, 50 - 6));  // 20*915/1000 = 18, 20*309/1000 = 6
    QCOMPARE(Star[3], QPoint(59, 53));           // 10*915/1000 = 9
    QCOMPARE(Star[5], QPoint(50, 60));
    // Point 8 mirrors point 2 across the vertical centre line: 50 - 18 = 32.
    QCOMPARE(Star[8], QPoint(32, 44));
  }

  void close_form_query_data() {
    QTest::addColumn<int>("Action");
    QTest::addColumn<bool>("Refuse");
    QTest::addColumn<bool>("Result");
    QTest::addColumn<bool>("Visible");
    // caHide: the query succeeds and the form is hidden.
    QTest::newRow("hide") << int(caHide) << false << true << false;
    // caNone: the form stays and the query fails.
    QTest::newRow("none") << int(caNone) << false << false << true;
    // A refusing closeEvent wins over the chosen action.
    QTest::newRow("refused") << int(caHide) << true << false << true;
    // caMinimize succeeds but only minimises, so the form stays visible.
    QTest::newRow("minimise") << int(caMinimize) << false << true << true;
  }
  void close_form_query() {
    QFETCH(int, Action);
    QFETCH(bool, Refuse);
    QFETCH(bool, Result);
    QFETCH(bool, Visible);
    // The form answers FormClose with the row's action and accepts or refuses its own close event.
    struct TForm : QWidget, TFormCloseHandler {
      int Chosen = caHide;
      bool RefuseClose = false;
      void FormClose(TCloseAction& A) override { A = TCloseAction(Chosen); }
      void closeEvent(QCloseEvent* E) override { E->setAccepted(!RefuseClose); }
    } Form;
    Form.Chosen = Action;
    Form.RefuseClose = Refuse;
    Form.show();
    QCOMPARE(CloseFormQuery(&Form), Result);
    QCOMPARE(Form.isVisible(), Visible);
    if (Action == caMinimize) QVERIFY(Form.isMinimized());
  }

  void close_form_query_rejects_a_modal_dialog_without_asking() {
    struct TDialog : QDialog {
      int Asked = 0;
      void closeEvent(QCloseEvent* E) override {
        ++Asked;
        E->ignore();
      }
    } Dialog;
    // The check runs inside exec's loop while the dialog is modal; the dialog is rejected without
    // a closeEvent, so Asked stays 0.
    QTimer::singleShot(0, &Dialog, [&] { QVERIFY(CloseFormQuery(&Dialog)); });
    QCOMPARE(Dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(Dialog.Asked, 0);
  }

  // ---- Busy indicator ----

  void busy_timer_lives_while_a_box_is_busy() {
    // A is on the heap so that it can be deleted while still busy.
    auto* A = new TPaintBox;
    TPaintBox B;
    // There is no timer list before any box is busy.
    QVERIFY(!BusyTimerList());
    SetBusyIndicator(A, true);
    // Setting A busy a second time adds no second entry.
    SetBusyIndicator(A, true);
    QCOMPARE(BusyTimerList()->Items().size(), size_t(1));
    QCOMPARE(BusyTimerList()->interval(), 40);
    // The 40 ms timer belongs to the application object, not to any box.
    QCOMPARE(BusyTimerList()->parent(), QCoreApplication::instance());
    SetBusyIndicator(&B, false);  // not animated: nothing
    SetBusyIndicator(&B, true);
    delete A;  // leaves the list, the timer stays
    QCOMPARE(BusyTimerList()->Items(), std::vector<TPaintBox*>{&B});
    SetBusyIndicator(&B, false);
    // Removing the last busy box deletes the timer list.
    QVERIFY(!BusyTimerList());
    QVERIFY(!IsBusyIndicator(&B));
  }

  void busy_ticks_repaint_visible_boxes_only() {
    TPaintBox Shown, Hidden;
    Shown.resize(40, 40);
    Shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Shown));
    int ShownPaints = 0, HiddenPaints = 0;
    Shown.OnPaint = [&](TPaintBox*, QPainter&) { ++ShownPaints; };
    Hidden.OnPaint = [&](TPaintBox*, QPainter&) { ++HiddenPaints; };
    SetBusyIndicator(&Shown, true);
    SetBusyIndicator(&Hidden, true);
    QTRY_VERIFY(ShownPaints >= 3);
    // The hidden box stays registered but gets no repaint from the ticks.
    QCOMPARE(HiddenPaints, 0);
    QVERIFY(IsBusyIndicator(&Hidden));
    SetBusyIndicator(&Shown, false);
    SetBusyIndicator(&Hidden, false);
  }

  void busy_frames_put_the_dots_on_the_text_data() {
    QTest::addColumn<int>("T");
    QTest::newRow("0 ms") << 0;
    QTest::newRow("2000 ms") << 2000;
    QTest::newRow("3000 ms") << 3000;
    // 4000 * 5 + 3000 leaves 3000 after T % 4000, so it must draw the same frame as 3000.
    QTest::newRow("a later turn at 3000") << 4000 * 5 + 3000;
  }
  void busy_frames_put_the_dots_on_the_text() {
    QFETCH(int, T);
    // The busy clock is pinned to T, so the grab right after SetBusyIndicator draws the frame for
    // that time.
    SetBusyClock([T] { return qint64(T); });
    TPaintBox Box;
    Box.Color = QColor(255, 255, 255);
    Box.resize(60, 50);
    Box.OnPaint = [](TPaintBox*, QPainter& P) { P.fillRect(0, 0, 60, 8, Qt::blue); };  // the box's "text"
    Box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Box));
    SetBusyIndicator(&Box, true);
    const QImage Frame = Grab(&Box);
    SetBusyIndicator(&Box, false);

    // Dot i, drawn in order (later dots cover earlier ones).
    const int CX = 30, CY = 25, R = 3 * CX / 4;
    // R is 3 * 30 / 4 = 22 in integer arithmetic; t is the time within one 4000 ms turn.
    const double Pi = std::numbers::pi, t = T % 4000;
    QImage Expected(60, 50, QImage::Format_RGB32);
    Expected.fill(Qt::white);
    for (int X = 0; X < 60; ++X)
      for (int Y = 0; Y < 8; ++Y) Expected.setPixel(X, Y, qRgb(0, 0, 255));
    for (int I = 0; I < 8; ++I) {
      // Dot i's grey is 191 plus 32 cos(iπ/4), rounded: 223 for dot 0 and 214 for dot 7.
      const int G = 191 + int(std::lround(32 * std::cos(I * Pi / 4)));
      // At t = 0, dot 0's angle is π, which puts it at the top. At t = 2000, cos(π/2) makes every
      // angle 0, which puts all dots at the bottom.
      const double A = std::cos(t * Pi / 4000) * (1 + I / 4.0) * Pi;
      // Each dot is a 4x4 square whose top-left corner is 2 pixels up and to the left of its
      // point.
      const int X = CX + int(std::lround(R * std::sin(A))) - 2, Y = CY + int(std::lround(R * std::cos(A))) - 2;
      for (int DX = 0; DX < 4; ++DX)
        for (int DY = 0; DY < 4; ++DY) Expected.setPixel(X + DX, Y + DY, qRgb(G, G, G));
    }
    // The whole frame must match: white ground, then the blue band from the box's own paint, then
    // the dots over it.
    QCOMPARE(Frame.convertToFormat(QImage::Format_RGB32), Expected);
    if (T == 2000) QCOMPARE(Frame.pixel(CX - 2, CY + R - 2), qRgb(214, 214, 214));  // all at the bottom, dot 7 last
    if (T == 0) QCOMPARE(Frame.pixel(CX - 2, CY - R - 2), qRgb(223, 223, 223));      // dot 0 at the top
  }

  // ---- Label that gives way ----

  // Shortened, the label's tooltip is its whole text, literally, above a
  // tooltip of its own; whole, only its own tooltip shows.
  void elided_label_tooltip_shows_the_whole_text_data() {
    QTest::addColumn<QString>("Own");
    QTest::newRow("no tooltip of its own") << QString();
    QTest::newRow("a tooltip of its own") << QStringLiteral("279035121518989");
  }
  void elided_label_tooltip_shows_the_whole_text() {
    QFETCH(QString, Own);
    // Under Qt::PlainText the tags are part of the text, and the tooltip, parsed as HTML below,
    // must give them back as written.
    const QString Name = QStringLiteral("<b>Centre Médical</b> -Formation- -2 Secrétariat-Accueil (310003456789)");
    TElidedLabel Label(Name);
    Label.setTextFormat(Qt::PlainText);  // as card texts are
    Label.setToolTip(Own);
    Label.show();
    for (const bool Narrow : {true, false}) {
      // The minimum size hint shortens the text; 20 pixels more than the size hint shows it whole.
      Label.resize(Narrow ? Label.minimumSizeHint().width() : Label.sizeHint().width() + 20, Label.sizeHint().height());
      QCOMPARE(Label.ShownText() != Name, Narrow);
      QHelpEvent Hover(QEvent::ToolTip, QPoint(4, 4), Label.mapToGlobal(QPoint(4, 4)));
      QApplication::sendEvent(&Label, &Hover);
      QTextDocument Tip;
      // The tooltip is read back as HTML, so escaped tags come out as the literal <b> of the name.
      Tip.setHtml(QToolTip::isVisible() ? QToolTip::text() : QString());
      // Narrow: the whole name, plus the label's own tooltip on a new line if it has one. Wide:
      // the own tooltip alone, empty when there is none.
      const QString Expected = Narrow ? (Own.isEmpty() ? Name : Name + QLatin1Char('\n') + Own) : Own;
      QCOMPARE(Tip.toPlainText(), Expected);
      // The tooltip is hidden and waited out, so that the next pass starts with none showing.
      QToolTip::hideText();
      QTRY_VERIFY(!QToolTip::isVisible());
    }
  }

  // ---- Virtual list box ----

  void virtual_list_scroll_and_count_data() {
    QTest::addColumn<int>("Count");
    QTest::addColumn<int>("Set");
    QTest::addColumn<int>("ScrollTop");
    // Ten 24-pixel rows take 240 pixels in a 100-pixel client, so the scroll top stops at 140.
    QTest::newRow("500 clamps to 140") << 10 << 500 << 140;
    QTest::newRow("negative") << 10 << -5 << 0;
    // Three rows take 72 pixels, less than the client, so there is nothing to scroll.
    QTest::newRow("everything fits") << 3 << 50 << 0;
    QTest::newRow("inside") << 10 << 77 << 77;
  }
  void virtual_list_scroll_and_count() {
    QFETCH(int, Count);
    QFETCH(int, Set);
    QFETCH(int, ScrollTop);
    TVirtualListBox List;
    // Adding both frame widths leaves a client exactly 100 pixels high.
    List.resize(200, 100 + 2 * List.frameWidth());
    List.show();
    List.SetCount(Count);
    QCOMPARE(List.ClientHeight(), 100);
    QSignalSpy Scrolled(&List, &TVirtualListBox::OnScroll);
    List.SetScrollTop(Set);
    QCOMPARE(List.ScrollTop(), ScrollTop);
    QCOMPARE(List.verticalScrollBar()->value(), ScrollTop);
    // OnScroll fires once for each SetScrollTop call, even when the value was clamped.
    QCOMPARE(Scrolled.count(), 1);
  }

  void virtual_list_count_zero_clears_selection_and_scroll() {
    TVirtualListBox List;
    List.resize(200, 102);
    List.show();
    List.SetCount(50);
    // Selecting row 40 scrolls it into view.
    List.SetItemIndex(40);
    QVERIFY(List.ScrollTop() > 0);
    List.SetCount(0);
    QCOMPARE(List.ItemIndex(), -1);
    QCOMPARE(List.ScrollTop(), 0);
  }

  // A row chosen while the list is still small (a form not yet laid out)
  // stays at the bottom once the list grows: no empty space under the last row.
  void virtual_list_growing_keeps_the_last_row_at_the_bottom() {
    TVirtualListBox List;
    List.resize(200, 30 + 2 * List.frameWidth());
    List.show();
    List.SetCount(20);  // 24-pixel rows: 480 pixels
    List.SetItemIndex(19);
    // Row 19 ends at 480, so in a 30-pixel client the scroll top is 450.
    QCOMPARE(List.ScrollTop(), 480 - 30);
    List.resize(200, 200 + 2 * List.frameWidth());
    QTRY_COMPARE(List.ClientHeight(), 200);
    // In a 200-pixel client the largest scroll top is 280; the list comes down to it rather than
    // leaving 170 empty pixels under the last row.
    QCOMPARE(List.ScrollTop(), 480 - 200);
    QCOMPARE(List.verticalScrollBar()->value(), 480 - 200);
  }

  void virtual_list_scroll_bar_codes_and_wheel() {
    TVirtualListBox List;
    List.resize(200, 102);
    List.show();
    List.SetCount(100);
    auto* Bar = List.verticalScrollBar();
    // A single step is one 24-pixel row.
    Bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(List.ScrollTop(), 24);
    Bar->triggerAction(QAbstractSlider::SliderPageStepAdd);  // client height - 2 rows
    QCOMPARE(List.ScrollTop(), 24 + 100 - 48);
    Bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(List.ScrollTop(), 24);
    // 60 is half of a 120 notch, upwards.
    QWheelEvent Up(QPointF(5, 5), List.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 60), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(List.viewport(), &Up);
    QCOMPARE(List.ScrollTop(), 12);  // half a step: half a row
  }

  void virtual_list_paints_only_rows_in_the_area() {
    TVirtualListBox List;
    List.resize(200, 102);
    List.SetCount(100000);
    std::vector<int> Offered;
    List.OnDrawItem = [&](TVirtualListBox*, QPainter& P, int Row, QRect R, bool) {
      Offered.push_back(Row);
      P.drawText(R, QString::number(Row));
    };
    List.show();
    QVERIFY(QTest::qWaitForWindowExposed(&List));
    // Scroll top 12010 falls in row 500 (12000 to 12023), 10 pixels into it. The client reaches
    // 12109, inside row 504, so five rows are drawn.
    List.SetScrollTop(24 * 500 + 10);
    // Emptied after scrolling, so only the synchronous repaint below is counted.
    Offered.clear();
    List.viewport()->repaint();
    QCOMPARE(Offered, (std::vector<int>{500, 501, 502, 503, 504}));
  }

  void virtual_list_mouse_selects_and_clicks_cells_data() {
    QTest::addColumn<int>("X");
    QTest::addColumn<int>("Col");  // -1: no cell click
    QTest::newRow("first column") << 10 << 0;
    // x = 50 still counts as column 0, and 51 as column 1.
    QTest::newRow("section edge belongs to it") << 50 << 0;
    QTest::newRow("second column") << 51 << 1;
    // The sections end at 120, so a click at 150 selects the row but reports no cell.
    QTest::newRow("right of the last section") << 150 << -1;
  }
  void virtual_list_mouse_selects_and_clicks_cells() {
    QFETCH(int, X);
    QFETCH(int, Col);
    TVirtualListBox List;
    THeaderControl Headers;
    QAbstractItemModelTester Tester(Headers.Sections(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    Headers.AddSection("Date", 50);
    Headers.AddSection(QString::fromUtf8("Libellé"), 70);
    QCOMPARE(Headers.SectionText(1), QString::fromUtf8("Libellé"));
    List.SetHeaders(&Headers);
    List.resize(200, 102);
    List.SetCount(10);
    List.OnDrawItem = [](TVirtualListBox*, QPainter&, int, QRect, bool) {};
    List.show();
    QSignalSpy Changed(&List, &TVirtualListBox::OnChange);
    QSignalSpy Cell(&List, &TVirtualListBox::OnCellClick);
    // y = 24 * 2 + 5 lies inside row 2.
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, QPoint(X, 24 * 2 + 5));
    QCOMPARE(List.ItemIndex(), 2);
    QCOMPARE(Changed.count(), 1);
    QCOMPARE(Cell.count(), Col < 0 ? 0 : 1);
    // OnCellClick carries the row, then the column.
    if (Col >= 0) QCOMPARE(Cell[0], (QList<QVariant>{2, Col}));
    QCOMPARE(List.ColLeft(1), 50);
  }

  // Columns wider than the box: the rows and the header scroll together, a
  // click lands in the column drawn under it, an editor follows its cell.
  void virtual_list_scrolls_wide_columns_sideways() {
    TVirtualListBox List;
    THeaderControl Headers;
    List.SetHeaders(&Headers);
    for (const char* Name : {"A", "B", "C"}) Headers.AddSection(Name, 150);
    List.resize(200, 150);
    List.SetCount(3);
    QRect Drawn;
    List.OnDrawItem = [&](TVirtualListBox*, QPainter&, int, QRect R, bool) { Drawn = R; };
    List.show();
    QVERIFY(QTest::qWaitForWindowExposed(&List));
    const int Visible = List.viewport()->width();
    // Three 150-pixel sections make 450 pixels across; the bar's range is the part the viewport
    // cannot show.
    QCOMPARE(List.horizontalScrollBar()->maximum(), 450 - Visible);

    List.horizontalScrollBar()->setValue(200);
    QCOMPARE(List.ScrollLeft(), 200);
    QCOMPARE(Headers.offset(), 200);
    List.viewport()->repaint();
    // The rect given to OnDrawItem spans all three columns.
    QCOMPARE(Drawn.width(), 450);
    QSignalSpy Cell(&List, &TVirtualListBox::OnCellClick);
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, QPoint(120, 5));  // 320 across the columns
    QCOMPARE(Cell.count(), 1);
    // 120 + 200 = 320 lies in the third section (300 to 449), so the cell is in column 2.
    QCOMPARE(Cell[0], (QList<QVariant>{0, 2}));
    List.EditText(0, 1, "x");
    // Column 1's editor sits at the column's left edge, 150, minus the 200 scrolled: -50.
    QCOMPARE(List.Editor()->geometry().left(), 150 - 200);

    // Wider box than its columns: nothing to scroll, back to the start.
    List.resize(600, 150);
    // At 600 pixels the box is wider than its columns, so there is nothing to scroll and the view
    // goes back to the start.
    QCOMPARE(List.horizontalScrollBar()->maximum(), 0);
    QCOMPARE(List.ScrollLeft(), 0);
    QCOMPARE(Headers.offset(), 0);
  }

  // A header whose middle column takes the room the other two (150 pixels
  // each) leave, over a list 400 pixels wide: once the header has
  // stretched, the list scrolls across the columns as the header shows
  // them, and no further.
  void virtual_list_follows_a_stretching_header_data() {
    QTest::addColumn<int>("From");
    QTest::addColumn<int>("To");
    QTest::addColumn<int>("Across");
    QTest::newRow("widened to fit") << 250 << 400 << 0;  // no room at first: 450 across
    // 600 wide at first, then narrowed to 450. That is 50 more than the list, so it scrolls 50 at
    // most.
    QTest::newRow("narrowed") << 600 << 450 << 50;
  }
  void virtual_list_follows_a_stretching_header() {
    QFETCH(int, From);
    QFETCH(int, To);
    QFETCH(int, Across);
    QWidget Form;
    auto* Headers = new THeaderControl(&Form);
    auto* List = new TVirtualListBox(&Form);
    List->setFrameShape(QFrame::NoFrame);
    for (const char* Name : {"A", "B", "C"}) Headers->AddSection(Name, 150);
    Headers->setSectionResizeMode(1, QHeaderView::Stretch);
    List->SetHeaders(Headers);
    Headers->setGeometry(0, 0, From, 20);
    List->setGeometry(0, 20, 400, 180);
    Form.resize(600, 200);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    // At 250 the header still measures 450, the sum of the three starting widths.
    QTRY_COMPARE(Headers->length(), std::max(From, 450));
    // The header stretches after the list took its width.
    Headers->resize(To, 20);
    QTRY_COMPARE(Headers->length(), 400 + Across);
    QTRY_COMPARE(List->horizontalScrollBar()->maximum(), Across);
    QTRY_COMPARE(List->horizontalScrollBar()->isVisible(), Across > 0);
    // 400 is past the range, so the scroll stops at Across and the header follows.
    List->horizontalScrollBar()->setValue(400);
    QCOMPARE(List->ScrollLeft(), Across);
    QCOMPARE(Headers->offset(), Across);
  }

  // A header laid over the whole of a framed list, as the document frame
  // lays it, is the frame wider than the rows: that calls for no sideways
  // scroll.
  void virtual_list_header_over_its_frame_needs_no_sideways_scroll() {
    QWidget Form;
    auto* Headers = new THeaderControl(&Form);
    auto* List = new TVirtualListBox(&Form);
    for (const char* Name : {"A", "B", "C"}) Headers->AddSection(Name, 100);
    Headers->setSectionResizeMode(1, QHeaderView::Stretch);
    List->SetHeaders(Headers);
    Headers->setGeometry(0, 0, 400, 20);
    List->setGeometry(0, 20, 400, 180);
    Form.resize(400, 200);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    // The frame makes the rows narrower than the 400-pixel header, yet no sideways range appears.
    QVERIFY(List->frameWidth() > 0);
    QTRY_COMPARE(Headers->length(), 400);
    QTRY_COMPARE(List->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!List->horizontalScrollBar()->isVisible());
  }

  void virtual_list_keys_move_the_selection_data() {
    QTest::addColumn<int>("Key");
    QTest::addColumn<int>("From");
    QTest::addColumn<int>("To");
    QTest::newRow("down") << int(Qt::Key_Down) << 3 << 4;
    QTest::newRow("up") << int(Qt::Key_Up) << 3 << 2;
    QTest::newRow("home") << int(Qt::Key_Home) << 3 << 0;
    QTest::newRow("end") << int(Qt::Key_End) << 3 << 49;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 3 << 7;  // 100 / 24 rows
    // 3 - 4 is clamped to row 0.
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 3 << 0;
    // Already on the last row: no move and no OnChange.
    QTest::newRow("down at the end") << int(Qt::Key_Down) << 49 << 49;
  }
  void virtual_list_keys_move_the_selection() {
    QFETCH(int, Key);
    QFETCH(int, From);
    QFETCH(int, To);
    TVirtualListBox List;
    List.resize(200, 102);
    List.SetCount(50);
    List.show();
    List.SetItemIndex(From);
    QSignalSpy Changed(&List, &TVirtualListBox::OnChange);
    QTest::keyClick(&List, Qt::Key(Key));
    QCOMPARE(List.ItemIndex(), To);
    // OnChange fires only when the row actually changes.
    QCOMPARE(Changed.count(), From == To ? 0 : 1);
  }

  void virtual_list_enter_goes_to_the_dialog() {
    QDialog Dialog;
    auto* List = new TVirtualListBox(&Dialog);
    auto* Ok = new QPushButton("OK", &Dialog);
    Ok->setDefault(true);
    Ok->move(0, 120);
    List->SetCount(5);
    QObject::connect(Ok, &QPushButton::clicked, &Dialog, &QDialog::accept);
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Dialog));
    List->setFocus();
    // The list lets Return through, so the dialog's default button accepts the dialog.
    QTest::keyClick(List, Qt::Key_Return);
    QCOMPARE(Dialog.result(), int(QDialog::Accepted));
  }

  void virtual_list_editors_close_by_the_rules() {
    QWidget Form;
    auto* List = new TVirtualListBox(&Form);
    auto* Other = new QLineEdit(&Form);
    List->setGeometry(0, 0, 200, 102);
    Other->setGeometry(0, 120, 100, 20);
    THeaderControl Headers;
    Headers.AddSection("A", 80);
    Headers.AddSection("B", 90);
    List->SetHeaders(&Headers);
    List->SetCount(10);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    QSignalSpy Closed(List, &TVirtualListBox::OnCloseEditor);

    // Outside edit mode SetTextEx throws a runtime_error, and its message is checked.
    try {
      List->SetTextEx("x");
      QFAIL("no exception");
    } catch (const std::runtime_error& E) {
      QCOMPARE(QString::fromUtf8(E.what()), QString::fromUtf8("la liste n'est pas en mode édition"));
    }

    // Enter in the edit box closes it, once.
    List->EditText(1, 1, "abc", 5);
    QCOMPARE(List->Editor(), static_cast<QWidget*>(List->FEdit));
    // Column 1 starts at 80 and is 90 wide; row 1 starts at 24 and is 24 high. The fourth argument
    // of EditText became the max length.
    QCOMPARE(List->FEdit->geometry(), QRect(80, 24, 90, 24));
    QCOMPARE(List->FEdit->maxLength(), 5);
    QTRY_VERIFY(List->FEdit->hasFocus());
    QTest::keyClick(List->FEdit, Qt::Key_Return);
    QCOMPARE(Closed.count(), 1);
    // OnCloseEditor carries the row and column of the closed editor.
    QCOMPARE(Closed[0], (QList<QVariant>{1, 1}));
    QVERIFY(!List->FEdit->isVisible());

    // The "..." button keeps the panel open; leaving for another control closes it.
    int Clicks = 0;
    List->EditTextEx(2, 0, "valeur", [&] { ++Clicks; });
    QTRY_VERIFY(List->FEditPanel->FEdit->hasFocus());
    QTest::mouseClick(List->FEditPanel->FButton, Qt::LeftButton);
    List->FEditPanel->FButton->setFocus();  // what a real click does
    QCOMPARE(Clicks, 1);
    // Clicking the button, and the focus it takes, leave the panel open, so the close count is
    // still one.
    QCOMPARE(Closed.count(), 1);
    List->SetTextEx("autre");
    QCOMPARE(List->GetTextEx(), QString("autre"));
    Other->setFocus();
    // Moving the focus to a control outside the list closes the panel, once.
    QTRY_COMPARE(Closed.count(), 2);
    QVERIFY(!List->Editor());

    // Enter in the date picker does not close it.
    List->EditDate(3, 0, Day(2024, 5, 6));
    QCOMPARE(List->FPicker->DateTime(), Day(2024, 5, 6));
    QTRY_VERIFY(List->FPicker->Edit()->hasFocus());
    QTest::keyClick(List->FPicker->Edit(), Qt::Key_Return);
    QCOMPARE(Closed.count(), 2);
    List->HideEditor();  // no close event
    QCOMPARE(Closed.count(), 2);
    // Row -1 gives no combo editor.
    QVERIFY(!List->EditCombo(-1, 0));
  }

  void virtual_list_editor_follows_scrolling() {
    TVirtualListBox List;
    List.resize(200, 102);
    List.SetCount(30);
    List.show();
    List.EditText(3, 0, "x");
    List.SetScrollTop(24);
    // Row 3 starts at 72; after scrolling by 24 the editor sits at 48.
    QCOMPARE(List.FEdit->y(), 48);
    // A key in an editor below the view scrolls it into view.
    List.EditText(6, 0, "y");
    // Row 6 starts at 144, below the 100-pixel client; typing a key scrolls until the editor's
    // bottom is inside.
    QTest::keyClick(List.FEdit, Qt::Key_A);
    QVERIFY(List.FEdit->geometry().bottom() < List.ClientHeight());
  }
};

// Builds main, which creates the application object and runs each test slot of TVCLPatches.
QTEST_MAIN(TVCLPatches)
#include "VCLPatches.ui.moc"
