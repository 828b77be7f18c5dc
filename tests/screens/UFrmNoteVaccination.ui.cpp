// The vaccination note form: the catalogue's sources, the search, the
// checks of OK with their messages, the note and the local copy it files,
// and the replacement of a filed note.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Carvelin.Resources.h"
#include "ModalAnswer.h"
#include "Talven.Carvelin.ErrorCodes.h"
#include "UFrmNoteVaccination.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.SysUtils.h"

using namespace Carvelin;
namespace fs = std::filesystem;

namespace {

// Two vaccines, in the object form and the plain-code form of "atc".
const std::string Small =
    R"([{"id": 1, "shortName": "ORVAGRIP", "name": "ORVAGRIP, suspension injectable", "cis": "61101234",)"
    R"( "cip": ["3400961101234"], "atc": {"code": "J07BB02", "name": "Grippe"}, "company": "Orvane",)"
    R"( "marketStatus": "Commercialisé", "ammType": "AMM Française"},)"
    R"( {"SHORTNAME": "ZOSTA", "Name": "ZOSTA, poudre", "CIS": "63007725", "atc": "J07BK03", "company": "Pharmaxel"}])";

// For the search: CIS prefix, name, laboratory, and a CIS that only contains the text.
const std::string Searched =
    R"([{"shortName": "A", "name": "A vaccin", "cis": "61101234", "atc": "J07", "company": "Orvane"},)"
    R"( {"shortName": "B", "name": "B lot 6110 UI", "cis": "12345678", "atc": "J07", "company": "Orvane"},)"
    R"( {"shortName": "C", "name": "C vaccin", "cis": "22222222", "atc": "J07", "company": "Labo 6110"},)"
    R"( {"shortName": "D", "name": "D vaccin", "cis": "46110000", "atc": "J07", "company": "Brenmar Santé"}])";

// Returns the cache file's text, or nullopt when the file does not exist, so a deleted cache can
// be told apart from an empty one.
std::optional<std::string> ReadCache(const fs::path& File) {
  if (!fs::exists(File)) return std::nullopt;
  return Vantrel::FileToUTF8(File.string());
}

// Encodes a calendar day for the Date field of the notes that the replacement tests file over.
Vantrel::TDateTime Day(int Year, int Month, int D) {
  Vantrel::TDateTime Date = 0;
  Vantrel::TryEncodeDate(Year, Month, D, Date);
  return Date;
}

// Writes Text byte for byte in binary mode and replaces any earlier file. The temporary stream is
// closed at the end of the statement, before a form is built that reads the file.
void WriteFile(const fs::path& File, std::string_view Text) { std::ofstream(File, std::ios::binary) << Text; }

// Stands for the main window: the job runs at once, its calls are kept.
struct TFakeHost : INoteVaccinationHost {
  // The result that AddNoteVaccination returns once Answers is empty. 0 means filed.
  int Error = 0;
  // Submitted counts accepted SubmitFiling calls, and Reloaded counts ReloadDocuments calls.
  int Submitted = 0, Reloaded = 0;
  // Every code passed to ShowError, in order.
  QList<int> Shown;
  // FiledProps holds what AddNoteVaccination received, and PendingProps holds what SubmitFiling
  // received.
  Talven::TProprietesDocument FiledProps, PendingProps;
  Talven::TNoteVaccination Filed;
  std::string PendingID, PendingTitre;
  bool PendingAtFiling = false;  // the note was sent under the id its local row has
  QList<Talven::TNoteVaccination> Sent;  // every sending
  QList<int> Answers;                    // the answers to the sendings, in turn; Error after them
  bool Busy = false;                     // another job runs: the request is dropped
  // Runs the job at once: it records the request, calls Send, and hands Send's result straight to
  // Done. So when a click on OK returns, the outcome is already known. While Busy it returns false
  // before recording anything, which leaves PendingID empty.
  bool SubmitFiling(std::string& UniqueId, const Talven::TProprietesDocument& Props, const std::string& Titre,
                    std::function<int()> Send, std::function<void(int)> Done) override {
    if (Busy) return false;
    ++Submitted;
    // Recorded before Send runs, so that AddNoteVaccination, reached during the sending, can
    // compare the id with its own properties.
    PendingID = UniqueId;
    PendingProps = Props;
    PendingTitre = Titre;
    const int Result = Send();
    Done(Result);
    return true;
  }
  int AddNoteVaccination(const Talven::TProprietesDocument& Props, const Talven::TNoteVaccination& Note,
                         std::string& UniqueId) override {
    FiledProps = Props;
    Filed = Note;
    Sent << Note;
    // True only when a pending id exists and equals the UniqueID of the filed properties. An empty
    // PendingID never counts as a match.
    PendingAtFiling = !PendingID.empty() && PendingID == Props.UniqueID;
    // Answers are taken from the front. With {A, B}, the first sending gets A, the second gets B,
    // and the third gets Error (0 unless set).
    const int Result = Answers.isEmpty() ? Error : Answers.takeFirst();
    // The out id is written only on success, so a failed sending leaves the caller's id unchanged.
    if (Result == 0) UniqueId = Props.UniqueID;
    return Result;
  }
  void ShowError(int E) override { Shown << E; }
  // A fixed text that names_the_patient compares with the label of the form.
  QString Patient() const override { return QStringLiteral("Mme MARTIN-DURAND Zoé née le 16/10/1985"); }
  void ReloadDocuments() override { ++Reloaded; }
};

// Finds a short name's row in the list as it is filtered. VaccinsList holds one catalogue index
// per listed row. For example, rows [1, 0] with ZOSTA at index 0 give 1. A name that is not listed
// gives -1.
int IndexOfName(const TFrmNoteVaccination& Form, std::string_view ShortName) {
  for (size_t I = 0; I < Form.VaccinsList().size(); ++I)
    if (Form.Vaccins()[size_t(Form.VaccinsList()[I])].shortName == ShortName) return int(I);
  return -1;
}

// Types every field that GetParams checks. A null Vaccine selects row -1, meaning that no vaccine
// is chosen.
void Fill(TFrmNoteVaccination& Form, const QString& Date, const char* Vaccine, const QString& Lot,
          const QString& Vaccinateur) {
  Form.edDate->setText(Date);
  // Clearing the search lists the whole catalogue again. This must happen before IndexOfName looks
  // up the row, or a filtered-out vaccine would give -1.
  Form.edSearch->clear();
  Form.lbVaccins->SetItemIndex(Vaccine ? IndexOfName(Form, Vaccine) : -1);
  Form.edLot->setText(Lot);
  Form.edVaccinateur->setText(Vaccinateur);
}

// The messages GetParams shows while it runs.
QStringList Messages(TFrmNoteVaccination& Form, bool& Answer) {
  QStringList Shown;
  // Records each message box raised while GetParams runs and accepts it. Box must live until
  // GetParams returns.
  const auto Box = AnswerModal<QMessageBox>([&](QMessageBox& B) {
    Shown << B.text();
    B.accept();
  });
  // GetParams runs with the answerer in place. Its result goes out through Answer, and the texts
  // shown are returned.
  Answer = Form.GetParams();
  return Shown;
}

}  // namespace

// All tests run in one temporary directory, which is made the current one, and they share the
// cache path. init removes the cache before each test, so no test sees another test's catalogue.
class TUFrmNoteVaccinationTest : public QObject {
  Q_OBJECT
  QTemporaryDir Dir;
  fs::path Cache;

 private slots:
  void initTestCase() {
    QVERIFY(Dir.isValid());
    QVERIFY(QDir::setCurrent(Dir.path()));
    // The form reads its catalogue from this path: form_reads_the_cached_catalogue_without_a_maker
    // writes Small here and gets exactly its two vaccines.
    Cache = fs::path(Dir.path().toStdString()) / "vaccins.json";
    // The workstation's own date format must not reach the note.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  // Runs before each test function and before each of its data rows, so every row starts without a
  // cache.
  void init() { fs::remove(Cache); }

  // The embedded resource must parse and hold at least 24 vaccines. Each vaccine needs a name
  // beginning with its short name, an 8-character CIS, a J07 ATC code with a name, and a company.
  void embedded_catalogue_reads_in_full() {
    std::vector<TVaccin> Vaccins;
    QVERIFY(ReadVaccins(Resources::VACCINS(), Vaccins));
    QVERIFY(Vaccins.size() >= 24);
    for (const TVaccin& V : Vaccins) {
      QVERIFY(!V.shortName.empty() && V.name.starts_with(V.shortName));
      QCOMPARE(V.cis.size(), size_t(8));
      QVERIFY(V.atc.code.starts_with("J07") && !V.atc.name.empty());
      QVERIFY(!V.company.empty());
    }
  }

  // Small's first vaccine gives atc as an object, which fills both code and name. The second gives
  // a bare string, which fills only the code. The second also spells its keys SHORTNAME, Name and
  // CIS, and they are still read.
  void atc_reads_as_object_or_code() {
    std::vector<TVaccin> Vaccins;
    QVERIFY(ReadVaccins(Small, Vaccins));
    QCOMPARE(Vaccins.size(), size_t(2));
    QCOMPARE(Vaccins[0].atc.code, std::string("J07BB02"));
    QCOMPARE(Vaccins[0].atc.name, std::string("Grippe"));
    QCOMPARE(Vaccins[1].shortName, std::string("ZOSTA"));
    QCOMPARE(Vaccins[1].cis, std::string("63007725"));
    QCOMPARE(Vaccins[1].atc.code, std::string("J07BK03"));
    QVERIFY(Vaccins[1].atc.name.empty());
  }

  // Downloaded text ("" = failed), cache before (absent when null); the
  // catalogue's first vaccine and the cache after (absent when null).
  void catalogue_sources_data() {
    QTest::addColumn<QByteArray>("Downloaded");
    QTest::addColumn<QByteArray>("Before");
    QTest::addColumn<QByteArray>("First");
    QTest::addColumn<QByteArray>("After");
    // The embedded catalogue as bytes, to compare with the cache and to build cut copies.
    const QByteArray Embedded(Resources::VACCINS().data(), qsizetype(Resources::VACCINS().size()));
    const QByteArray Other = QByteArray::fromStdString(Small);
    // Null is a default QByteArray (isNull is true) and stands for "absent". E and O are the first
    // short names of the embedded catalogue and of Small.
    const QByteArray Null, E("GRIPALIS"), O("ORVAGRIP");
    // A download equal to the embedded copy is used, and any earlier cache is removed rather than
    // kept.
    QTest::newRow("equal to the embedded copy: the cache goes") << Embedded << Other << E << Null;
    QTest::newRow("equal to the embedded copy, no cache") << Embedded << Null << E << Null;
    QTest::newRow("a different copy is used and cached") << Other << Null << O << Other;
    // The first 40 bytes of the embedded text act as an old cache. A readable different download
    // overwrites it.
    QTest::newRow("a different copy replaces the cache") << Other << Embedded.left(40) << O << Other;
    QTest::newRow("offline with a cache") << Null << Other << O << Other;
    QTest::newRow("offline without a cache: embedded") << Null << Null << E << Null;
    // Half of Small does not parse, so the earlier cache stays and is what the form uses.
    QTest::newRow("cut answer, cache kept") << Other.left(Other.size() / 2) << Other << O << Other;
    QTest::newRow("cut answer, nothing cached") << Other.left(60) << Null << E << Null;
    QTest::newRow("error page, nothing cached") << QByteArray("<html><body>Erreur</body></html>") << Null
                                                << E << Null;
    // An empty array is treated like a failed download: the embedded copy is used and nothing is
    // written.
    QTest::newRow("empty array, nothing cached") << QByteArray("[]") << Null << E << Null;
    // A cache that does not parse is deleted, and the embedded copy is used.
    QTest::newRow("unreadable cache offline: deleted") << Null << QByteArray("[{\"cis\": ") << E << Null;
    QTest::newRow("unreadable cache, error page: deleted")
        << QByteArray("<html/>") << QByteArray("<html/>") << E << Null;
  }
  // LoadVaccins gets the embedded text, the cache path and the downloaded text. A null Downloaded
  // becomes an empty string here, which stands for a failed download.
  void catalogue_sources() {
    QFETCH(QByteArray, Downloaded);
    QFETCH(QByteArray, Before);
    QFETCH(QByteArray, First);
    QFETCH(QByteArray, After);
    // Only rows with a Before value write a cache, since init has already removed any earlier one.
    if (!Before.isNull()) WriteFile(Cache, Before.toStdString());
    const auto Vaccins = LoadVaccins(Resources::VACCINS(), Cache, Downloaded.toStdString());
    QVERIFY(!Vaccins.empty());
    QCOMPARE(QByteArray::fromStdString(Vaccins[0].shortName), First);
    const auto Left = ReadCache(Cache);
    QCOMPARE(Left.has_value(), !After.isNull());
    if (Left) QCOMPARE(QByteArray::fromStdString(*Left), After);
    // What was used is what the cache now holds, or the embedded copy.
    std::vector<TVaccin> Expected;
    // Parses whatever the cache now holds, or the embedded text when there is no cache, and
    // compares the counts. This shows that the vaccines returned came from that source.
    ReadVaccins(Left ? *Left : std::string(Resources::VACCINS()), Expected);
    QCOMPARE(Vaccins.size(), Expected.size());
  }

  void form_reads_the_cached_catalogue_without_a_maker() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    // With Small cached, the form lists its 2 vaccines. Its defaults follow: today's date, left
    // deltoid site, route, 9 ranks, 3 vaccination kinds, 8 practice settings, the vaccinator
    // "moi-même" and document type 87273-9.
    QCOMPARE(Form.Vaccins().size(), size_t(2));
    QCOMPARE(Form.lbVaccins->Count(), 2);
    QCOMPARE(Form.windowTitle(), QStringLiteral("Note de Vaccination"));
    QCOMPARE(Form.edSearch->toolTip(), QStringLiteral("Rechercher un vaccin par nom, CIS ou labo"));
    // Compared with a fixed dd/MM/yyyy pattern while the default locale is US English, so the form
    // does not take its format from the locale.
    QCOMPARE(Form.edDate->text(), QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    QCOMPARE(Form.cbSite->currentText(), QStringLiteral("Deltoïde gauche"));
    QCOMPARE(Form.cbRoute->currentText(), QStringLiteral("Prendre par la bouche"));
    QCOMPARE(Form.cbRoute->itemText(0), QStringLiteral("(non précisé)"));
    QCOMPARE(Form.cbRang->count(), 9);
    QCOMPARE(Form.cbVaccination->count(), 3);
    QCOMPARE(Form.cbCadreExercice->count(), 8);
    QCOMPARE(Form.edVaccinateur->text(), QStringLiteral("moi-même"));
    QCOMPARE(Form.Props().TypeDocument, std::string("87273-9"));
  }

  // A's CIS begins with 6110, B's name and C's laboratory contain it, and D's CIS has it only in
  // the middle. The text "6110" therefore lists A, B and C but not D: a CIS matches only by its
  // prefix, while names and laboratories match anywhere.
  void search_data() {
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QString>("Listed");
    QTest::newRow("blank lists all") << "  " << "ABCD";
    QTest::newRow("CIS prefix, name, laboratory") << "6110" << "ABC";
    // The spaces around the text are trimmed and case is ignored, so " lot 6110 " finds "B lot
    // 6110 UI".
    QTest::newRow("name, any case") << " lot 6110 " << "B";
    // The text differs from D's laboratory only in the case of its first letter, and the accented
    // letter still matches.
    QTest::newRow("laboratory with an accent") << "santé" << "D";
    QTest::newRow("none") << "XYZ" << "";
  }
  // setText filters the list at once. The listed rows are read back as their short names joined in
  // list order, for example "ABC".
  void search() {
    QFETCH(QString, Text);
    QFETCH(QString, Listed);
    WriteFile(Cache, Searched);
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    Form.edSearch->setText(Text);
    QString Got;
    for (int I : Form.VaccinsList()) Got += QString::fromStdString(Form.Vaccins()[size_t(I)].shortName);
    QCOMPARE(Got, Listed);
    // The list widget must show exactly one row per index in VaccinsList.
    QCOMPARE(Form.lbVaccins->Count(), int(Listed.size()));
  }

  // The form at its smallest draws every row inside the list: the embedded
  // catalogue's whole, a longer one cut short. Nothing reaches the list's
  // right edge.
  void rows_stay_inside_the_list_data() {
    QTest::addColumn<QString>("Cached");
    // An empty string writes no cache, so the form lists the embedded catalogue.
    QTest::newRow("embedded catalogue") << QString();
    // One row with a 150-character name and a 40-character company, far wider than the list at the
    // form's smallest size.
    QTest::newRow("longer row") << QStringLiteral(
        R"([{"shortName": "LONG", "name": "LONG %1", "cis": "61101234", "atc": "J07", "company": "%2"}])")
                                       .arg(QString(150, QLatin1Char('x')), QString(40, QLatin1Char('y')));
  }
  void rows_stay_inside_the_list() {
    QFETCH(QString, Cached);
    if (!Cached.isEmpty()) WriteFile(Cache, Cached.toStdString());
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    // The smallest size the layout allows, where rows have the least room.
    Form.resize(Form.minimumSizeHint());
    Form.show();
    // Waits until the window is exposed, so the grabbed viewport holds the rows as they are drawn.
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    const int Height = Form.lbVaccins->ItemHeight();
    const QRgb Base = Form.palette().base().color().rgb();
    const int Page = Form.lbVaccins->ClientHeight();
    // Scrolls one page at a time over the height of all rows, Count × ItemHeight. For example, 30
    // rows of 20 pixels with a 250-pixel page are grabbed at tops 0, 250 and 500.
    for (int Top = 0; Top < Form.lbVaccins->Count() * Height; Top += Page) {
      Form.lbVaccins->SetScrollTop(Top);
      const QImage Shown = Form.lbVaccins->viewport()->grab().toImage();
      // Only the three rightmost columns of each grabbed line are checked. Any pixel there other
      // than the palette's base colour means that a row reached the edge. The failure message
      // turns scroll top plus Y into the row number.
      for (int Y = 0; Y < Shown.height(); ++Y)
        for (int X = Shown.width() - 3; X < Shown.width(); ++X)
          QVERIFY2(Shown.pixel(X, Y) == Base,
                   qPrintable(QStringLiteral("row %1 cut").arg((Form.lbVaccins->ScrollTop() + Y) / Height)));
    }
  }

  void data_find_matches_whole_names() {
    WriteFile(Cache, Searched);
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    // "vaccin" lists A, C and D, leaving C on row 1. lbVaccinsDataFind finds only a whole equal
    // name among the listed rows, so a prefix gives -1, and so does B, which is filtered out.
    Form.edSearch->setText(QStringLiteral("vaccin"));
    QCOMPARE(Form.lbVaccinsDataFind(QStringLiteral("C vaccin")), 1);
    QCOMPARE(Form.lbVaccinsDataFind(QStringLiteral("C vacc")), -1);
    QCOMPARE(Form.lbVaccinsDataFind(QStringLiteral("B lot 6110 UI")), -1);
    // Typed into the list: the whole name selects its row.
    Form.lbVaccins->setFocus();
    QTest::keyClicks(Form.lbVaccins, QStringLiteral("C vaccin"));
    QCOMPARE(Form.lbVaccins->ItemIndex(), 1);
  }

  // Fields typed; the message shown (none: accepted) and the field focused.
  void checks_data() {
    QTest::addColumn<QString>("Date");
    QTest::addColumn<bool>("Chosen");
    QTest::addColumn<QString>("Lot");
    QTest::addColumn<QString>("Vaccinateur");
    QTest::addColumn<QString>("Message");
    QTest::addColumn<QString>("Focus");
    // 31 February is not a date, so it fails like an empty date and the focus goes to the date
    // field.
    QTest::newRow("bad date") << "31/02/2024" << true << "L1" << "moi-même" << "Date invalide" << "edDate";
    QTest::newRow("empty date") << "" << true << "L1" << "moi-même" << "Date invalide" << "edDate";
    // With no row chosen, the focus goes to the search field rather than to the list.
    QTest::newRow("no vaccine") << "01/02/2024" << false << "L1" << "moi-même" << "Veuillez choisir le vaccin"
                                << "edSearch";
    // A lot, or a vaccinator, made only of spaces counts as blank.
    QTest::newRow("blank lot") << "01/02/2024" << true << "   " << "moi-même" << "Veuillez indiquer le n° de lot"
                               << "edLot";
    QTest::newRow("blank vaccinator") << "01/02/2024" << true << "L1" << " "
                                      << "Veuillez préciser le nom du vaccinateur" << "edVaccinateur";
    // An empty Message means GetParams must return true without a box. An empty Focus skips the
    // focus check.
    QTest::newRow("all given") << "01/02/2024" << true << "L1" << "moi-même" << "" << "";
  }
  // Each row has at most one faulty field, and exactly its one message must appear. GetParams
  // returns true only when no message was shown.
  void checks() {
    QFETCH(QString, Date);
    QFETCH(bool, Chosen);
    QFETCH(QString, Lot);
    QFETCH(QString, Vaccinateur);
    QFETCH(QString, Message);
    QFETCH(QString, Focus);
    WriteFile(Cache, Small);
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    Fill(Form, Date, Chosen ? "ZOSTA" : nullptr, Lot, Vaccinateur);
    bool Answer = false;
    const QStringList Shown = Messages(Form, Answer);
    QCOMPARE(Answer, Message.isEmpty());
    QCOMPARE(Shown, Message.isEmpty() ? QStringList{} : QStringList{Message});
    // Compares objectName, so the form's widgets must keep these names.
    if (!Focus.isEmpty()) QCOMPARE(Form.focusWidget()->objectName(), Focus);
  }

  void six_digit_date_is_written_day_month_year() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    // "150324" is read as day 15, month 03 and year 24, and the field is rewritten as 15/03/2024.
    // The lot " AB12 " is stored trimmed.
    Fill(Form, QStringLiteral("150324"), "ORVAGRIP", QStringLiteral(" AB12 "), QStringLiteral("Dr Curie"));
    // Index 2 of the rank list gives Rang 3 below, and index 2 of the vaccination list gives
    // Vaccination 2. Site row 5 gives code BU, and route row 0 gives an empty code.
    Form.cbRang->setCurrentIndex(2);
    Form.cbVaccination->setCurrentIndex(2);
    Form.cbSite->setCurrentIndex(5);
    Form.cbRoute->setCurrentIndex(0);
    bool Answer = false;
    QCOMPARE(Messages(Form, Answer), QStringList{});
    QVERIFY(Answer);
    QCOMPARE(Form.edDate->text(), QStringLiteral("15/03/2024"));
    const Talven::TNoteVaccination& N = Form.Note();
    QCOMPARE(N.Date, std::string("15/03/2024"));
    QCOMPARE(N.Vaccin, std::string("ORVAGRIP"));
    QCOMPARE(N.Lot, std::string("AB12"));
    QCOMPARE(N.Rang, 3);
    QCOMPARE(N.Vaccination, 2);
    QCOMPARE(N.CIS.Code, std::string("61101234"));
    QCOMPARE(N.CIS.Libelle, std::string("ORVAGRIP, suspension injectable"));
    QCOMPARE(N.ATC.Code, std::string("J07BB02"));
    QCOMPARE(N.ATC.Libelle, std::string("Grippe"));
    QCOMPARE(N.Site.Code, std::string("BU"));
    QCOMPARE(N.Site.Libelle, std::string("Fesse"));
    QCOMPARE(N.Route.Code, std::string(""));
    QCOMPARE(N.Route.Libelle, std::string("(non précisé"));
    QCOMPARE(N.Vaccinateur, std::string("Dr Curie"));
    // The note's new id begins with "2.25.".
    QVERIFY(N.ID.starts_with("2.25."));
    QCOMPARE(Form.Props().DateFin, std::string());
    // The document's date has a fixed length of 19 characters, and it has no end date.
    QCOMPARE(Form.Props().DateDocument.size(), size_t(19));
  }

  // OK files the note through the window's filing journal under the id of
  // its local row; a refusal keeps the form.
  void ok_files_saves_and_reloads_data() {
    QTest::addColumn<int>("Error");
    QTest::newRow("filed") << 0;
    // Any non-zero Error makes the fake's AddNoteVaccination fail.
    QTest::newRow("refused") << 0x5003;
  }
  // Execute shows the form modally, and the answerer fills it and clicks OK. When filed, the form
  // closes, Execute returns true and the host reloads once. When refused, the host shows the code
  // once, the form stays open with nothing reloaded, and the answerer rejects it.
  void ok_files_saves_and_reloads() {
    QFETCH(int, Error);
    WriteFile(Cache, Small);
    TFakeHost Host;
    Host.Error = Error;
    bool Open = false;
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      // While the dialog is open, Shown returns it. After Execute returns, Shown is null.
      QCOMPARE(TFrmNoteVaccination::Shown(), &Form);
      Fill(Form, QStringLiteral("02/01/2025"), "ZOSTA", QStringLiteral("X9"), QStringLiteral("moi-même"));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      Open = Form.isVisible();
      if (Open) Form.reject();
    });
    const bool Filed = TFrmNoteVaccination::Execute(nullptr, Host, 42);
    QCOMPARE(Filed, Error == 0);
    QCOMPARE(Open, Error != 0);
    QCOMPARE(Host.Submitted, 1);
    // The patient number 42 given to Execute is filed as the string "42".
    QCOMPARE(Host.FiledProps.PatientId, std::string("42"));
    QCOMPARE(Host.Filed.Date, std::string("02/01/2025"));
    QCOMPARE(Host.Shown, Error ? QList<int>{Error} : QList<int>{});
    QCOMPARE(Host.Reloaded, Error ? 0 : 1);
    QVERIFY(!TFrmNoteVaccination::Shown());
    // In both cases the note was sent under the id that SubmitFiling had received.
    QVERIFY(Host.PendingAtFiling);
    QVERIFY(Host.PendingID.starts_with("2.25."));
    if (Error) return;
    QCOMPARE(Host.PendingProps.TypeDocument, std::string("87273-9"));
    // The note's title is filed as it is; the local row holds the note.
    QCOMPARE(Host.FiledProps.Titre, Host.PendingProps.Titre);
    TVaspoVaccin Copy;
    // The pending title is the JSON of a TVaspoVaccin, the local copy. Parsed back, it holds the
    // note's CIS, short name, lot, rank 1, site LD, route PO, vaccinator and id, and its caption
    // is "ZOSTA [X9] 02/01/2025".
    Vantrel::JSON::parseJSON(Host.PendingTitre, Copy);
    QCOMPARE(Copy.CIS, std::string("63007725"));
    QCOMPARE(Copy.Nom, std::string("ZOSTA"));
    QCOMPARE(Copy.Lot, std::string("X9"));
    QCOMPARE(Copy.Rang, 1);
    QCOMPARE(Copy.Site, std::string("LD"));
    QCOMPARE(Copy.Route, std::string("PO"));
    QCOMPARE(Copy.Vaccinateur, std::string("moi-même"));
    QCOMPARE(Copy.VaccinationId, Host.Filed.ID);
    QCOMPARE(QString::fromStdString(Copy.Caption()), QStringLiteral("ZOSTA [X9] 02/01/2025"));
  }

  // The form says whose record the vaccine goes into, whole.
  void names_the_patient() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    TFrmNoteVaccination Form(nullptr, Host);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    const auto* Patient = Form.findChild<QLabel*>(QStringLiteral("lbPatient"));
    QVERIFY(Patient);
    QVERIFY(Patient->isVisible());
    QCOMPARE(Patient->text(), Host.Patient());
    // The whole text fits in the label's contents width in its own font, so no part of the name is
    // cut off.
    QVERIFY(Patient->fontMetrics().horizontalAdvance(Patient->text()) <= Patient->contentsRect().width());
  }

  // OK while the window runs another job files nothing and leaves the form
  // free to be cancelled.
  void ok_while_busy_keeps_the_form_cancellable() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    // Busy makes SubmitFiling return false before recording anything.
    Host.Busy = true;
    bool Closed = false;
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      Fill(Form, QStringLiteral("02/01/2025"), "ZOSTA", QStringLiteral("X9"), QStringLiteral("moi-même"));
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      // Cancel right after the dropped OK must close the form. If it does not, done(Rejected)
      // keeps Execute from waiting forever, and Closed reports the failure.
      QTest::mouseClick(Form.btCancel, Qt::LeftButton);
      Closed = !Form.isVisible();
      if (!Closed) Form.done(QDialog::Rejected);
    });
    QVERIFY(!TFrmNoteVaccination::Execute(nullptr, Host, 42));
    QVERIFY(Closed);
    QCOMPARE(Host.Submitted, 0);
    QVERIFY(Host.PendingID.empty());  // nothing written for it
  }

  // OK again after an answer that did not come resends the same note under
  // the same id, so that the registry cannot take it for a second note.
  void retry_resends_the_same_note() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    // The first sending gets an uncertain answer and the second a refusal. The third falls back to
    // Error 0, so the third OK files the note and Execute returns true.
    Host.Answers = {Talven::ERR_DEPOT_INCERTAIN, Talven::ERR_REQUETE_REFUSEE};
    std::vector<std::string> Ids;
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      Fill(Form, QStringLiteral("02/01/2025"), "ZOSTA", QStringLiteral("X9"), QStringLiteral("moi-même"));
      for (int I = 0; I < 3; ++I) {
        QTest::mouseClick(Form.btOK, Qt::LeftButton);
        // The id held by the host after each click. All three must be equal.
        Ids.push_back(Host.PendingID);
      }
    });
    QVERIFY(TFrmNoteVaccination::Execute(nullptr, Host, 42));
    QCOMPARE(Host.Sent.size(), 3);
    QCOMPARE(Ids, std::vector<std::string>(3, Ids.front()));
    // The note's own ID also stays the same across sendings, not only the row id.
    QCOMPARE(Host.Sent[2].ID, Host.Sent[0].ID);
    QCOMPARE(Host.FiledProps.UniqueID, Ids.front());
  }

  // Every field from the filed note; an unknown route code gives the first row.
  void replacement_prefills_the_form() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    // The filed note has vaccination 1, rank 4, site RT and a route code XX that no row has. Its
    // vaccinator is left empty.
    TVaspoVaccin V;
    V.CIS = "63007725";
    V.Nom = "ZOSTA";
    V.Date = Day(2024, 11, 5);
    V.Lot = "K7";
    V.Vaccination = 1;
    V.Rang = 4;
    V.Site = "RT";
    V.Route = "XX";
    V.VaccinationId = "2.25.1234";
    bool Checked = false;
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      // Rejecting first makes Replace return false. The widgets keep their prefilled values for
      // the checks that follow.
      Form.reject();
      QVERIFY(Form.Selected());
      QCOMPARE(Form.Selected()->cis, std::string("63007725"));
      // The search stays empty, so the chosen vaccine is among the listed rows.
      QCOMPARE(Form.edSearch->text(), QString());
      QCOMPARE(Form.edDate->text(), QStringLiteral("05/11/2024"));
      QCOMPARE(Form.edLot->text(), QStringLiteral("K7"));
      QCOMPARE(Form.cbVaccination->currentIndex(), 1);
      QCOMPARE(Form.cbRang->currentText(), QStringLiteral("4"));
      QCOMPARE(Form.cbSite->currentText(), QStringLiteral("Cuisse droite"));
      QCOMPARE(Form.cbRoute->currentIndex(), 0);
      // The note had no vaccinator, so the field keeps its default.
      QCOMPARE(Form.edVaccinateur->text(), QStringLiteral("moi-même"));
      Checked = true;
    });
    QVERIFY(!TFrmNoteVaccination::Replace(nullptr, Host, "1.2.3.old", 7, V));
    QVERIFY(Checked);
  }

  // OK on the prefilled form files at once. The properties name the old note in Remplacer, and the
  // note keeps the VaccinationId it was filed under instead of getting a new one.
  void replacement_files_over_the_old_note() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    TVaspoVaccin V;
    V.CIS = "63007725";
    V.Nom = "ZOSTA";
    V.Date = Day(2024, 11, 5);
    V.Lot = "K7";
    V.Rang = 2;
    V.Vaccinateur = "Dr Curie";
    V.VaccinationId = "2.25.1234";
    const auto Dialog =
        AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) { QTest::mouseClick(Form.btOK, Qt::LeftButton); });
    QVERIFY(TFrmNoteVaccination::Replace(nullptr, Host, "1.2.3.old", 7, V));
    QCOMPARE(Host.FiledProps.Remplacer.UniqueID, std::string("1.2.3.old"));
    QCOMPARE(Host.Filed.ID, std::string("2.25.1234"));
    QCOMPARE(Host.Filed.Date, std::string("05/11/2024"));
    QCOMPARE(Host.Filed.CIS.Code, std::string("63007725"));
    QCOMPARE(Host.Filed.Rang, 2);
    QCOMPARE(Host.Filed.Vaccinateur, std::string("Dr Curie"));
  }

  // CIS 99999999 is not in Small, so no vaccine is chosen. OK then shows only the vaccine message
  // and submits nothing, and the rejected form makes Replace return false.
  void replacement_gone_cis_asks_for_the_vaccine() {
    WriteFile(Cache, Small);
    TFakeHost Host;
    TVaspoVaccin V;
    V.CIS = "99999999";
    V.Date = Day(2024, 11, 5);
    V.Lot = "K7";
    V.VaccinationId = "2.25.1234";
    QStringList Shown;
    bool Chosen = true;
    const auto Dialog = AnswerModal<TFrmNoteVaccination>([&](TFrmNoteVaccination& Form) {
      Chosen = Form.Selected() != nullptr;
      // Installed inside the form's answerer, because the box opens from the form's OK.
      const auto Box = AnswerModal<QMessageBox>([&](QMessageBox& B) {
        Shown << B.text();
        B.accept();
      });
      QTest::mouseClick(Form.btOK, Qt::LeftButton);
      if (Form.isVisible()) Form.reject();
    });
    QVERIFY(!TFrmNoteVaccination::Replace(nullptr, Host, "1.2.3.old", 7, V));
    QVERIFY(!Chosen);
    QCOMPARE(Shown, QStringList{QStringLiteral("Veuillez choisir le vaccin")});
    QCOMPARE(Host.Submitted, 0);
  }

  // V has no VaccinationId. Replace answers false with only this message, and no form answerer is
  // installed here.
  void replacement_without_identifier_is_refused() {
    TFakeHost Host;
    TVaspoVaccin V;
    V.CIS = "63007725";
    QStringList Shown;
    const auto Box = AnswerModal<QMessageBox>([&](QMessageBox& B) {
      Shown << B.text();
      B.accept();
    });
    QVERIFY(!TFrmNoteVaccination::Replace(nullptr, Host, "1.2.3.old", 7, V));
    QCOMPARE(Shown, QStringList{QStringLiteral("Impossible de remplacer ce vaccin car son ID unique est inconnu")});
  }
};

// Builds the application and runs the private slots in order, each after init.
QTEST_MAIN(TUFrmNoteVaccinationTest)
#include "UFrmNoteVaccination.ui.moc"
