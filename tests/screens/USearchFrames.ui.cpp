// The patient and record search frames over the fake core's session, with
// a recording host in place of the main window.
#include <QtTest>

#include <ctime>

#include "FakeCarvelin.h"
#include "JobGate.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "Talven.Carvelin.Objects.h"
#include "UFrameDossiers.h"
#include "UFramePatients.h"
#include "Vantrel.DateTime.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

namespace {
// Runs jobs at once on the calling thread, unless Busy; searches on a
// thread of their own, held at Gate, when one is set.
struct THost : ISearchHost {
  // When set, SubmitSearch hands each job to the gate's own thread. Otherwise the job runs at once
  // on the caller's thread.
  TJobGate* Gate = nullptr;
  std::shared_ptr<IVaspoCNX> CNX;
  bool Busy = false;
  std::vector<int> Errors;
  QStringList Infos;
  int V1 = 0, Opened = 0;
  TSearchFrame* Shown = nullptr;
  std::shared_ptr<IDossierMedical> DOS;
  void SubmitSearch(std::function<int()> Proc, std::function<void(int)> Done) override {
    if (Gate) return Gate->Run(std::move(Proc), std::move(Done));
    // While Busy, the job is dropped without calling Done, so the frame gets no result at all.
    if (!Busy) Done(Proc());
  }
  void ShowSearchError(int Error) override { Errors.push_back(Error); }
  void ShowSearchInfo(const QString& Text) override { Infos << Text; }
  std::shared_ptr<IVaspoCNX> SearchSession() override { return CNX; }
  void SearchDossierV1(const TPatientInfo&) override { ++V1; }
  // A busy host does not call Get. A record counts as opened only when Get returns ERR_OK and
  // Stands still holds.
  void OpenSearchedDossier(std::function<int(std::shared_ptr<IDossierMedical>&)> Get,
                           std::function<bool()> Stands) override {
    if (Busy) return;
    if (Get(DOS) == ERR_OK && Stands()) {
      // The window ends the search frames as it shows the record.
      if (Shown) Shown->Done();
      ++Opened;
    }
  }
};
// The record frame's row texts, as drawn.
struct TDossierRows : TFrameDossiers {
  using TFrameDossiers::RowTexts;
  using TFrameDossiers::TFrameDossiers;
};

// Python's own reading of the local midnight of Day in Europe/Paris, in UTC.
QString ZoneInfoMidnightUTC(QDate Day) {
  // The day goes in as the ISO argv[1]. The result is 14 digits, yyyymmddhhmmss, in the same form
  // as the frame's DateUTC.
  QProcess Python;
  Python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import datetime, sys, zoneinfo\n"
                               "d = datetime.date.fromisoformat(sys.argv[1])\n"
                               "t = datetime.datetime(d.year, d.month, d.day, tzinfo=zoneinfo.ZoneInfo('Europe/Paris'))\n"
                               "print(t.astimezone(datetime.timezone.utc).strftime('%Y%m%d%H%M%S'), end='')"),
                Day.toString(Qt::ISODate)});
  // The result is empty on failure or after 60 s; the caller then fails the test.
  if (!Python.waitForFinished(60000) || Python.exitCode() != 0) return {};
  return QString::fromUtf8(Python.readAllStandardOutput());
}
}  // namespace

class TSearchFramesTest : public QObject {
  Q_OBJECT
  std::shared_ptr<TFakeCarvelin> Fake;
  THost Host;

 private slots:
  void initTestCase() {
    // Set once for every test, so that the local-time functions agree with the zone Python is
    // given.
    qputenv("TZ", "Europe/Paris");
    tzset();
  }

  void init() {
    Fake = std::make_shared<TFakeCarvelin>();
    // The reset also clears Gate and Shown, which some tests set.
    Host = {};
    std::shared_ptr<IVaspoCPS> CPS;
    QCOMPARE(Fake->GetCPS(0, CPS), ERR_OK);
    Host.CNX = CPS;
  }

  void patient_criteria_follow_the_controls() {
    TFramePatients F(nullptr, Host);
    QCOMPARE(F.cbSexe->currentText(), QStringLiteral("Tous"));
    // Leading and trailing spaces are trimmed, while the apostrophe, hyphen and accents are kept.
    F.edNom->setText(QStringLiteral("  D'Arcy-Élodie "));
    F.edPrenom->setText(QStringLiteral(" Zoé"));
    F.GetCriteres();
    QCOMPARE(F.Nom, std::string("D'Arcy-Élodie"));
    QCOMPARE(F.Prenom, std::string("Zoé"));
    QCOMPARE(F.Naissance, std::string());  // "Né(e) le" unticked
    QCOMPARE(F.Sexe, TSexe::Tous);
    F.cbNaissance->setChecked(true);
    // A day count from 30/12/1899, as the picker keeps it. Naissance comes back as yyyymmdd.
    F.dtNaissance->SetDateTime(36585);  // 29/02/2000
    // Index 0 is "Tous". Index 2 reads as Femme.
    F.cbSexe->setCurrentIndex(2);
    F.cbNomPartiel->setChecked(true);
    F.GetCriteres();
    QCOMPARE(F.Naissance, std::string("20000229"));
    QCOMPARE(F.Sexe, TSexe::Femme);
    QVERIFY(F.NomPartiel);
  }

  void searches_show_rows_errors_and_drop_while_busy() {
    TFramePatients F(nullptr, Host);
    // The fake's default data gives one patient row, and a successful search shows no info text.
    F.btSearchClick();
    QCOMPARE(F.ListBox->Count(), 1);
    QVERIFY(Host.Infos.isEmpty());
    // A scripted error reaches the host once and empties the list.
    Fake->Script("GetPatients", {.Code = ERR_CONNEXION});
    F.btSearchClick();
    QCOMPARE(Host.Errors, std::vector<int>{ERR_CONNEXION});
    QCOMPARE(F.ListBox->Count(), 0);
    Host.Busy = true;
    // Calls are cleared first, so an empty record proves that the busy host dropped the search
    // before it reached the fake.
    Fake->Core->ClearCalls();
    F.btSearchClick();
    QVERIFY(Fake->Calls().empty());
  }

  void record_rows_and_date() {
    TFrameDossiers F(nullptr, Host);
    // Nine columns, one for each text in the row checked in record_rows_show_service_text.
    QCOMPARE(F.Headers->SectionCount(), 9);
    F.btSearchClick();
    QCOMPARE(F.ListBox->Count(), 1);
    QCOMPARE(F.DateUTC.size(), size_t(14));
    // With no INSi code, the double-click goes to SearchDossierV1 instead of OpenSearchedDossier.
    Fake->Core->Data.Dossier.Patient.INSi.Code.clear();
    TFrameDossiers G(nullptr, Host);
    G.btSearchClick();
    G.ListBox->SetItemIndex(0);
    G.ListBoxDblClick();
    QCOMPARE(Host.V1, 1);  // first generation: no lookup
    QCOMPARE(Host.Opened, 0);
  }

  // A last change, access or document shown with its time, not cut.
  void record_dates_fit_their_columns() {
    TFrameDossiers F(nullptr, Host);
    // 09:00 UTC in late November is 10:00 in Paris, which is one hour ahead in winter.
    const QString Date = QString::fromStdString(Objects::HL7TimeToText("20261129090000"));  // UTC, shown in Paris time
    QCOMPARE(Date, QStringLiteral("29/11/2026 10:00"));
    const QFontMetrics FM(F.ListBox->viewport()->font());
    // Columns 6 to 8 hold the three dates of a row. Each cell leaves 10 px of its section for
    // margins.
    for (int N : {6, 7, 8}) {
      const int Cell = F.Headers->SectionWidth(N) - 10;
      QVERIFY2(FM.elidedText(Date, Qt::ElideRight, Cell) == Date,
               qPrintable(QString("column %1: %2 px for %3 px").arg(N).arg(Cell).arg(FM.horizontalAdvance(Date))));
    }
  }

  void record_rows_show_service_text_data() {
    QTest::addColumn<QString>("INS");
    QTest::addColumn<bool>("MT");
    QTest::addColumn<QString>("INSText");
    QTest::addColumn<QString>("MTText");
    QTest::newRow("first generation, no treating doctor") << "" << false << "(NIR indisponible)" << "Non";
    QTest::newRow("INS, treating doctor") << "279035121518989" << true << "279035121518989" << "Oui";
  }
  void record_rows_show_service_text() {
    QFETCH(QString, INS);
    QFETCH(bool, MT);
    QFETCH(QString, INSText);
    QFETCH(QString, MTText);
    TIdentite& Id = Fake->Core->Data.Dossier.Patient.Identite;
    // Markup and ampersands in names must come back in the row exactly as stored.
    Id.NomUsage = "<b>D'ARCY</b>";
    Id.NomNaissance = "&ÉLODIE";
    Fake->Core->Data.Dossier.Patient.INSi.Code = INS.toStdString();
    Fake->Core->Data.Dossier.StatutMT = MT;
    TDossierRows F(nullptr, Host);
    F.btSearchClick();
    QCOMPARE(F.RowTexts(0), (QStringList{"<b>D'ARCY</b>", "&ÉLODIE", "MARIE", "15/03/1979", INSText, MTText,
                                          "01/03/2024", "12/03/2024", "12/03/2024"}));
    // The fake returns one record, so there is no second row.
    QVERIFY(F.RowTexts(1).isEmpty());
  }

  // Enter in the search panel searches; Up and Down move in the list.
  void keys_search_and_move() {
    TFramePatients F(nullptr, Host);
    F.show();
    QVERIFY(QTest::qWaitForWindowActive(&F));
    // QTRY because focus reaches edNom only after the window activates.
    QTRY_COMPARE(QApplication::focusWidget(), F.edNom);
    QTest::keyClicks(F.edNom, QStringLiteral("Dupont"));
    QTest::keyClick(F.edNom, Qt::Key_Return);
    QCOMPARE(F.Nom, std::string("Dupont"));
    QCOMPARE(F.ListBox->Count(), 1);
    // Enter on the check box searches too, which makes a second GetPatients call.
    QTest::keyClick(F.cbNomPartiel, Qt::Key_Enter);
    QCOMPARE(std::ranges::count_if(Fake->Calls(), [](const auto& C) { return C.Name == "GetPatients"; }), 2);
    QTest::keyClick(F.edNom, Qt::Key_Down);
    QCOMPARE(F.ListBox->ItemIndex(), 0);
    QTest::keyClick(F.edNom, Qt::Key_Down);  // the last row stays chosen
    QCOMPARE(F.ListBox->ItemIndex(), 0);
    QTest::keyClick(F.edNom, Qt::Key_Up);
    QCOMPARE(F.ListBox->ItemIndex(), 0);
  }

  // The chosen day's local midnight in universal time, as Python's time-zone
  // database gives it for Paris.
  void record_search_date_is_local_midnight_in_utc_data() {
    QTest::addColumn<QDate>("Day");
    QTest::newRow("1 January") << QDate(2024, 1, 1);
    QTest::newRow("summer time starts") << QDate(2024, 3, 31);
    QTest::newRow("summer day") << QDate(2024, 7, 14);
    QTest::newRow("summer time ends") << QDate(2024, 10, 27);
    QTest::newRow("day after summer time ends") << QDate(2024, 10, 28);
  }
  void record_search_date_is_local_midnight_in_utc() {
    QFETCH(QDate, Day);
    TFrameDossiers F(nullptr, Host);
    // The picker's day count from 30/12/1899, for example 45292 for 1 January 2024.
    F.dtDate->SetDateTime(Day.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
    F.btSearchClick();
    const QString Expected = ZoneInfoMidnightUTC(Day);
    QVERIFY(!Expected.isEmpty());
    QCOMPARE(QString::fromStdString(F.DateUTC), Expected);
    // The fake's last call starts with the date the frame sent.
    QVERIFY(Fake->Calls().back().Args.starts_with(F.DateUTC + " "));
  }

  // Today minus three calendar months, the clock stopped at a local instant.
  void record_frame_starts_three_months_back_data() {
    QTest::addColumn<QString>("Today");
    QTest::addColumn<QDate>("Expected");
    // Month ends are clamped: 31 May less three months is 28 February, or 29 in a leap year. At
    // 00:10 local on 15 January the UTC time is 23:10 on the 14th, yet the start day is still 15
    // October, which shows the local day is the one used.
    QTest::newRow("31 May") << "2023-05-31 10:00:00" << QDate(2023, 2, 28);
    QTest::newRow("31 May, leap year") << "2024-05-31 23:30:00" << QDate(2024, 2, 29);
    QTest::newRow("15 January") << "2024-01-15 00:10:00" << QDate(2023, 10, 15);
  }
  void record_frame_starts_three_months_back() {
    QFETCH(QString, Today);
    QFETCH(QDate, Expected);
    const QDate Epoch(1899, 12, 30);
    const QDateTime Local = QDateTime::fromString(Today, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The local instant is turned into a day fraction from the epoch, then into UTC, and the clock
    // stops there. The guard restarts the clock even when the comparison fails and returns early.
    Vantrel::StopClockAt(
        Vantrel::LocalToUTC(double(Epoch.daysTo(Local.date())) + Local.time().msecsSinceStartOfDay() / 86400000.0));
    const auto Restart = qScopeGuard([] { Vantrel::StopClockAt(0); });
    TFrameDossiers F(nullptr, Host);
    QCOMPARE(Epoch.addDays(qint64(F.dtDate->DateTime())), Expected);
  }

  // A doctor types the date (the calendar alone would take a click per
  // month), and Enter then searches from it.
  void typed_dates_are_searched_data() {
    QTest::addColumn<bool>("Records");
    QTest::newRow("patient birth date") << false;
    QTest::newRow("record list date") << true;
  }
  void typed_dates_are_searched() {
    QFETCH(bool, Records);
    TFramePatients Patients(nullptr, Host);
    TFrameDossiers Dossiers(nullptr, Host);
    Patients.cbNaissance->setChecked(true);
    // The row picks the frame. The birth-date box was ticked so that the patient frame uses its
    // date.
    TSearchFrame& F = Records ? static_cast<TSearchFrame&>(Dossiers) : Patients;
    TDateTimePicker* Picker = Records ? Dossiers.dtDate : Patients.dtNaissance;
    F.show();
    QVERIFY(QTest::qWaitForWindowActive(&F));
    Picker->setFocus();
    // Ctrl+A selects the shown date, so the typing replaces it.
    QTest::keyClick(Picker->Edit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Picker->Edit(), QStringLiteral("01/01/2024"));
    QTest::keyClick(Picker->Edit(), Qt::Key_Return);
    QCOMPARE(Picker->DateTime(), TDateTime(QDate(1899, 12, 30).daysTo(QDate(2024, 1, 1))));
    QCOMPARE(F.ListBox->Count(), 1);
    // Local midnight of 1 January 2024 in Paris is 23:00 UTC on 31 December. The patient date
    // stays a local yyyymmdd.
    QCOMPARE(Records ? Dossiers.DateUTC : Patients.Naissance, std::string(Records ? "20231231230000" : "20240101"));
  }

  // The header is as high as its captions; the rows get the rest.
  void header_keeps_its_height() {
    TFrameDossiers F(nullptr, Host);
    F.resize(1000, 600);
    F.show();
    QVERIFY(QTest::qWaitForWindowExposed(&F));
    QCOMPARE(F.Headers->height(), F.Headers->sizeHint().height());
  }

  // A frame closed while its search runs: the search's list is its own,
  // and its result is not shown.
  void a_search_closed_meanwhile_shows_nothing_data() {
    QTest::addColumn<bool>("Patients");
    QTest::newRow("patients") << true;
    QTest::newRow("records") << false;
  }
  void a_search_closed_meanwhile_shows_nothing() {
    QFETCH(bool, Patients);
    // The gate holds the search on its thread until Open.
    TJobGate Gate;
    Host.Gate = &Gate;
    TFramePatients PatientFrame(nullptr, Host);
    TFrameDossiers DossierFrame(nullptr, Host);
    TSearchFrame& F = Patients ? static_cast<TSearchFrame&>(PatientFrame) : DossierFrame;
    F.show();
    F.btSearchClick();
    // The frame is ended while its job is held. Open lets the job finish, and WaitDone waits for
    // its completion to run.
    QVERIFY(Gate.WaitArrived());
    F.Done();
    Gate.Open();
    QVERIFY(Gate.WaitDone());
    QCOMPARE(F.ListBox->Count(), 0);
    // The frame's list is cleared too, not just the rows drawn.
    QVERIFY(Patients ? !PatientFrame.List : !DossierFrame.List);
    QVERIFY(Host.Infos.isEmpty() && Host.Errors.empty());
    // The query still reached the fake; only its result goes unshown.
    QCOMPARE(Fake->Calls().back().Name, std::string(Patients ? "GetPatients" : "GetDossiers"));
  }

  void a_row_opens_its_record_and_done_resets() {
    TFramePatients F(nullptr, Host);
    // This lets the host end the frame as the window does when it shows a record.
    Host.Shown = &F;
    F.show();
    F.btSearchClick();
    // With no row chosen, a double-click opens nothing.
    F.ListBoxDblClick();  // no row chosen
    QCOMPARE(Host.Opened, 0);
    F.ListBox->SetItemIndex(0);
    Host.Busy = true;
    // A busy host drops the request, so nothing opens even with a row chosen.
    F.ListBoxDblClick();
    QCOMPARE(Host.Opened, 0);
    Host.Busy = false;
    F.ListBoxDblClick();
    QCOMPARE(Host.Opened, 1);
    QVERIFY(Host.DOS);
    // Hidden by the Done the host called while opening the record.
    QVERIFY(F.isHidden());
    F.Done();
    QCOMPARE(F.ListBox->Count(), 0);
    QVERIFY(!F.List);
  }
};

QTEST_MAIN(TSearchFramesTest)
#include "USearchFrames.ui.moc"
