// The add-document form over the fake core: the checks of OK with their
// messages and focus (files that are no regular file or too large included), the properties handed to the core, the visibility
// boxes, the minor's settings, the replacement's prefill, a batch whose
// file vanished, and a host program's file (type from its category, the
// reply of a filed, refused or cancelled form).
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeCarvelin.h"
#include "ModalAnswer.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Talven.Carvelin.Utils.h"
#include "TestSupport.h"
#include "UAjoutDocument.h"
#include "VCLPatches.h"
#include "Vantrel.DateTime.h"
#include "Vantrel.GroupedCombos.h"

using namespace Carvelin;
using namespace Talven;
using TestSupport::TFakeCarvelin;

namespace {

// A listed document whose content, encoding and replacement are the test's.
class TTestDocument : public IDocument {
 public:
  // Info is returned by GetInfo, Content is served by GetDocument, Utf8 answers IsUTF8, Root is
  // returned by Carvelin(), and Replaced keeps the properties passed to Remplacer.
  TDocumentInfo Info;
  std::string Content;
  bool Utf8 = false;
  std::shared_ptr<ICarvelin> Root;
  TProprietesDocument Replaced;

  // Returns the address of the member, so the pointer is valid only while the document lives.
  const TDocumentInfo* GetInfo() override { return &Info; }
  void SaveToFile(std::string_view) override {}
  int GetDescription(std::string_view& Source) override {
    Source = {};
    return ERR_OK;
  }
  int GetDocument(std::string_view& Source) override {
    // The view points into Content, so it stays valid only while Content is not changed or
    // destroyed.
    Source = Content;
    return ERR_OK;
  }
  // Images are not supported: an empty view with ERR_NON_SUPPORTE. Visibility, archive and delete
  // below answer the same code.
  int GetImage(std::string_view, std::string_view& Image) override {
    Image = {};
    return ERR_NON_SUPPORTE;
  }
  std::string MimeType() override { return "text/plain"; }
  bool IsUTF8() override { return Utf8; }
  int SetVisibilite(int) override { return ERR_NON_SUPPORTE; }
  int SetArchive(bool) override { return ERR_NON_SUPPORTE; }
  int Supprimer() override { return ERR_NON_SUPPORTE; }
  int Remplacer(TProprietesDocument& Props, std::string& UniqueId) override {
    Replaced = Props;
    UniqueId = Info.UniqueID + ".2";
    return ERR_OK;
  }
  std::shared_ptr<ICarvelin> Carvelin() override { return Root; }
};

// The whole part counts days and the fraction is a part of a day, so Day + 0.25 is 06:00, Day +
// 0.5 noon and Day + 0.75 18:00.
constexpr double Day = 45730;  // 14/03/2025

// Closes a modal form however its answer ends (a failed check returns early).
struct TCloseAfter {
  QDialog& Form;
  // Rejects only a form still shown, so a form already accepted is left alone. The destructor runs
  // on every exit from a handler, including a QCOMPARE that returns early.
  ~TCloseAfter() {
    if (Form.isVisible()) Form.reject();
  }
};

}  // namespace

class TAjoutDocumentTest : public QObject {
  Q_OBJECT
  std::shared_ptr<TFakeCarvelin> Fake;
  // Every file the tests write goes here; initTestCase checks once that the folder exists.
  QTemporaryDir Dir;
  // cleanup resets it after each test, so a FIFO's writer lives only as long as the test that made
  // it.
  std::unique_ptr<TestSupport::TFedFifo> Fifo;  // fed while the test that made it runs

  // Opens card 0 and dossier "1" with 'T' on the current fake, and returns nullptr if either call
  // fails. The call log is not cleared.
  std::shared_ptr<IDossierMedical> Dossier() {
    std::shared_ptr<IVaspoCPS> CPS;
    std::shared_ptr<IDossierMedical> DOS;
    if (Fake->GetCPS(0, CPS) != ERR_OK || CPS->DossierExiste("1", 'T', DOS) != ERR_OK) return nullptr;
    return DOS;
  }

  // A form ready to file: title, type, patient, the record.
  std::unique_ptr<TAjoutDocument> Form() {
    // The type combo stays at its first index, as controls_and_texts checks, so ok_checks sets the
    // type of each row explicitly.
    auto F = std::make_unique<TAjoutDocument>(nullptr);
    F->SetDossier(Dossier());
    F->PatientId = 12;
    F->edTitle->setText(QStringLiteral("Compte rendu"));
    F->mmTexte->setPlainText(QStringLiteral("Texte"));
    return F;
  }

  QString File(const QString& Name, const QByteArray& Content) {
    const QString Path = Dir.filePath(Name);
    QFile F(Path);
    // An empty path means the open or the full write failed; callers check for it.
    if (!F.open(QIODevice::WriteOnly) || F.write(Content) != Content.size()) return {};
    return Path;
  }

  // OK clicked: the message shown (empty when none).
  static QString ClickOK(TAjoutDocument& F) {
    QString Shown;
    // The handler stores the text and accepts the box, so Shown stays empty when OK opens no box.
    const auto Box = AnswerModal<QMessageBox>([&Shown](QMessageBox& B) {
      Shown = B.text();
      B.accept();
    });
    QTest::mouseClick(F.btOK, Qt::LeftButton);
    return Shown;
  }

 private slots:
  void initTestCase() { QVERIFY(Dir.isValid()); }
  // A fresh fake before every slot, so scripted answers and settings such as CumulVisibilite do
  // not carry over.
  void init() { Fake = std::make_shared<TFakeCarvelin>(); }
  void cleanup() { Fifo.reset(); }

  void controls_and_texts() {
    TAjoutDocument F(nullptr);
    QCOMPARE(F.windowTitle(), QStringLiteral("Ajouter un Document au DMP"));
    // The edit counts characters. The byte limit on UTF-8 is checked by OK (see ok_checks).
    QCOMPARE(F.edTitle->maxLength(), 128);
    QCOMPARE(F.cbTypeDocument->count(), TypeDocumentMedicalCount);
    QCOMPARE(F.cbTypeDocument->maxVisibleItems(), 25);
    QVERIFY(F.cbTypeDocument->Grouped());
    QCOMPARE(F.GetTypeDocumentIndex(), 0);
    QCOMPARE(F.cbTypeDocument->itemText(0), QString::fromUtf8(TypesDocument[0].Caption.data()));
    QCOMPARE(F.cbCadreExercice->count(), CadreExerciceCount);
    QCOMPARE(F.cbCadreExercice->currentIndex(), 0);
    for (TDateTimePicker* P : {F.dpDocument, F.dpDebut, F.dpFin}) {
      QVERIFY(P->ShowCheckbox());
      QVERIFY(!P->Checked());
      // Unticked pickers still hold the current time, within one hour.
      QVERIFY(std::abs(P->DateTime() - Vantrel::Now()) < 1.0 / 24);
    }
    QVERIFY(F.edDocument->isReadOnly());
    QCOMPARE(F.edDocument->toolTip(), QStringLiteral("Chemin d'accès au document"));
    QVERIFY(F.cbToutLeMonde->isChecked());
    QVERIFY(!F.cbInvisibleRL->isEnabled());
    QCOMPARE(F.btOK->text(), QStringLiteral("OK"));
    QCOMPARE(F.btCancel->text(), QStringLiteral("Annuler"));
    // The free text holds 750 characters at most.
    F.mmTexte->setPlainText(QString(800, QLatin1Char('x')));
    // The 750-character limit also applies to setPlainText: 800 'x' are cut down to 750.
    QCOMPARE(F.mmTexte->toPlainText().size(), 750);
  }

  // Each visibility caption is shown whole in the form at its smallest,
  // broken between words, and spoken as written.
  void visibility_captions_shown_whole() {
    TAjoutDocument F(nullptr);
    // Shown at its minimum size hint, each box's size hint must fit its width. Its text, with line
    // breaks turned into spaces, must equal the caption, so lines break only where a space was.
    F.resize(F.minimumSizeHint());
    F.show();
    QVERIFY(QTest::qWaitForWindowExposed(&F));
    const std::pair<QCheckBox*, const char*> Boxes[] = {
        {F.cbToutLeMonde,
         "Visible par toute personne autorisée à accéder aux documents du dossier de votre patient"},
        {F.cbPraticiens,
         "Non visible par le patient : vous souhaitez que ce document ne soit pas visible par le patient car il "
         "nécessite une information préalable par un professionnel de santé"},
        {F.cbPatient,
         "Masqué aux professionnels de santé: votre patient souhaite que ce document soit visible uniquement par "
         "son auteur et par le médecin traitant DMP"},
        {F.cbInvisibleRL,
         "Invisible aux représentants légaux: en accord avec votre patient mineur, vous souhaitez rendre invisible "
         "un document au représentant légal pour préserver le secret de ces informations"},
    };
    for (const auto& [Box, Caption] : Boxes) {
      QVERIFY2(Box->sizeHint().width() <= Box->width(), Box->objectName().toUtf8().constData());
      // The accessible name carries the caption without the line breaks.
      QCOMPARE(Box->accessibleName(), QString::fromUtf8(Caption));
      QCOMPARE(QString(Box->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')), QString::fromUtf8(Caption));
    }
  }

  // Traced: 128 accented characters take two UTF-8 bytes each, 256 in all, and are refused, while
  // 128 'a' are 128 bytes and pass. Blank text counts as no text, but a file removes the need for
  // one. An end hour earlier on the same day passes, so start and end are compared by day. Focus
  // names the widget that must hold the focus after the message.
  void ok_checks_data() {
    QTest::addColumn<QString>("Title");
    QTest::addColumn<QString>("Texte");
    QTest::addColumn<int>("Type");
    QTest::addColumn<qint64>("PatientId");
    QTest::addColumn<double>("Debut");  // 0: unticked
    QTest::addColumn<double>("Fin");    // 0: unticked
    // "": none; "missing": a path that does not exist; "fifo": a FIFO fed by a
    // writer; "largest"/"too large": a file of the largest document's size, or
    // one byte more; a path starting with '/': that file as it is.
    QTest::addColumn<QString>("FileName");
    QTest::addColumn<QString>("Message");   // "": filed
    QTest::addColumn<QString>("Focus");
    const QString A128 = QString(128, QChar(0xE9));
    QTest::newRow("no title") << "" << "t" << 3 << qint64(12) << 0.0 << 0.0 << "" << "Le titre est obligatoire"
                              << "edTitle";
    QTest::newRow("128 accented characters") << A128 << "t" << 3 << qint64(12) << 0.0 << 0.0 << ""
                                             << "Le titre est trop long (128 caractères UTF8 maximum)" << "edTitle";
    QTest::newRow("128 bytes") << QString(128, QLatin1Char('a')) << "t" << 3 << qint64(12) << 0.0 << 0.0 << "" << ""
                               << "";
    QTest::newRow("blank text, no file") << "CR" << "  \n\t " << 3 << qint64(12) << 0.0 << 0.0 << ""
                                         << "Vous devez indiquer un texte libre ou une pièce jointe" << "mmTexte";
    QTest::newRow("blank text, a file") << "CR" << " " << 3 << qint64(12) << 0.0 << 0.0 << "cr.pdf" << "" << "";
    QTest::newRow("PatientId 0") << "CR" << "t" << 3 << qint64(0) << 0.0 << 0.0 << ""
                                 << "Une référence LPS du patient doit être fournie (patientId)" << "btCancel";
    QTest::newRow("end without start") << "CR" << "t" << 3 << qint64(12) << 0.0 << Day + 0.5 << ""
                                       << "Les dates de début et fin ne sont pas cohérentes" << "dpFin";
    QTest::newRow("end the day before") << "CR" << "t" << 3 << qint64(12) << Day + 0.25 << Day - 0.25 << ""
                                        << "Les dates de début et fin ne sont pas cohérentes" << "dpFin";
    QTest::newRow("same day, end hour earlier") << "CR" << "t" << 3 << qint64(12) << Day + 0.75 << Day + 0.25 << ""
                                                << "" << "";
    QTest::newRow("no type") << "CR" << "t" << -1 << qint64(12) << 0.0 << 0.0 << ""
                             << "Veuillez indiquer le type de document" << "cbTypeDocument";
    // "missing", a FIFO and a device all give the read message with the focus on Browse. Only
    // regular files are read.
    QTest::newRow("unreadable file") << "CR" << "t" << 3 << qint64(12) << 0.0 << 0.0 << "missing"
                                     << "Impossible de lire le fichier %1" << "btBrowse";
    // Nothing but a regular file is read, and nothing larger than a document may be.
    QTest::newRow("a FIFO") << "CR" << "t" << 3 << qint64(12) << 0.0 << 0.0 << "fifo"
                            << "Impossible de lire le fichier %1" << "btBrowse";
    QTest::newRow("a device") << "CR" << "t" << 3 << qint64(12) << 0.0 << 0.0 << "/dev/null"
                              << "Impossible de lire le fichier %1" << "btBrowse";
    // The limit said, not the message of a file that cannot be read.
    QTest::newRow("too large") << "CR" << "t" << 3 << qint64(12) << 0.0 << 0.0 << "too large"
                               << "Le fichier %1 est trop volumineux : un document ne peut dépasser 64 Mo."
                               << "btBrowse";
    // Exactly MaxDocumentSize bytes passes, and one byte more gives the size message.
    QTest::newRow("largest") << "CR" << "t" << 3 << qint64(12) << 0.0 << 0.0 << "largest" << "" << "";
  }

  // The file of a row of ok_checks.
  QString RowFile(const QString& FileName) {
    // The "missing" row names a file that is never created in Dir.
    if (FileName == "missing") return Dir.filePath(QStringLiteral("absent.pdf"));
    if (FileName.startsWith('/')) return FileName;
    if (FileName == "fifo") {
      // Fed "not a pdf" whenever a reader waits on it: a form that opened it
      // would file that instead of hanging the test.
      const QString Path = Dir.filePath(QStringLiteral("fifo.pdf"));
      // Any earlier entry at the path is removed first so that the FIFO can be made there. If
      // Made() fails the path is empty, which ok_checks catches.
      QFile::remove(Path);
      Fifo = std::make_unique<TestSupport::TFedFifo>(QFile::encodeName(Path).toStdString(), "not a pdf");
      return Fifo->Made() ? Path : QString();
    }
    if (FileName == "largest" || FileName == "too large") {
      const QString Path = File(QStringLiteral("large.pdf"), "%PDF-1.4\n");
      QFile F(Path);
      const qint64 Size = qint64(MaxDocumentSize) + (FileName == "largest" ? 0 : 1);
      // resize extends the small PDF file to MaxDocumentSize bytes, or one more for "too large".
      return F.open(QIODevice::ReadWrite) && F.resize(Size) ? Path : QString();
    }
    // Any other name is written in Dir with a short PDF header.
    return FileName.isEmpty() ? QString() : File(FileName, "%PDF-1.4\n");
  }

  void ok_checks() {
    QFETCH(QString, Title);
    QFETCH(QString, Texte);
    QFETCH(int, Type);
    QFETCH(qint64, PatientId);
    QFETCH(double, Debut);
    QFETCH(double, Fin);
    QFETCH(QString, FileName);
    QFETCH(QString, Message);
    QFETCH(QString, Focus);
    const auto F = Form();
    int Clicked = 0;
    // Counts FOnClick calls whose sender is the form; there must be one on success and none after
    // a message.
    F->FOnClick = [&Clicked, &F](QWidget* Sender) { Clicked += Sender == F.get(); };
    F->edTitle->setText(Title);
    F->mmTexte->setPlainText(Texte);
    F->SetTypeDocumentIndex(Type);
    F->PatientId = PatientId;
    // A date of 0 in the row leaves its picker unticked.
    if (Debut > 0) {
      F->dpDebut->SetDateTime(Debut);
      F->dpDebut->SetChecked(true);
    }
    if (Fin > 0) {
      F->dpFin->SetDateTime(Fin);
      F->dpFin->SetChecked(true);
    }
    const QString Path = RowFile(FileName);
    // A row that asks for a file must have got a path; an empty one means making the file failed.
    QVERIFY(FileName.isEmpty() || !Path.isEmpty());
    F->edDocument->setText(Path);
    F->show();
    QVERIFY(QTest::qWaitForWindowActive(F.get()));
    // The focus starts on OK, so the check below proves that the form moved it to the field at
    // fault.
    F->btOK->setFocus();

    const QString Shown = ClickOK(*F);
    // "%1" in the expected message is replaced by the row's path.
    QCOMPARE(Shown, Message.contains(QLatin1String("%1")) ? Message.arg(Path) : Message);
    QCOMPARE(Clicked, Message.isEmpty() ? 1 : 0);
    // The form stays open even when filed; closing it is left to the window.
    QVERIFY(F->isVisible());  // the window closes the form once filed
    if (!Message.isEmpty()) {
      QWidget* Expected = F->findChild<QWidget*>(Focus);
      QVERIFY(Expected);
      // QTRY waits because the focus may move only after the box closes. A child of the expected
      // widget also counts.
      QTRY_VERIFY2(F->focusWidget() == Expected || Expected->isAncestorOf(F->focusWidget()),
                   qPrintable(F->focusWidget() ? F->focusWidget()->objectName() : QStringLiteral("none")));
      return;
    }
    // On success, Prop holds the title, PatientId as a decimal string and the type's code from
    // TypesDocument.
    QCOMPARE(QString::fromStdString(F->Prop.Titre), Title);
    QCOMPARE(F->Prop.PatientId, std::to_string(PatientId));
    QCOMPARE(F->Prop.TypeDocument, std::string(TypesDocument[size_t(Type)].Code));
    // DateDebut is checked only when it is ticked, because an unticked start holds a default (see
    // props_read_the_fields). An unticked end is empty.
    if (Debut > 0) QCOMPARE(F->Prop.DateDebut, Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", Debut));
    QCOMPARE(F->Prop.DateFin, Fin > 0 ? Vantrel::FormatDateTime("dd/mm/yyyy hh:nn:ss", Fin) : std::string());
    // The content is the file's bytes read whole, all MaxDocumentSize of them in the "largest"
    // row.
    if (!Path.isEmpty()) QCOMPARE(qint64(F->Prop.Document.Contenu.size()), QFileInfo(Path).size());
  }

  // The properties: dates, care setting, visibility, content and comment.
  void props_read_the_fields() {
    const auto F = Form();
    F->mmTexte->setPlainText(QStringLiteral("Allergie à la pénicilline\nÀ revoir"));
    F->cbCadreExercice->setCurrentIndex(3);
    F->SetTypeDocumentIndex(TypeDocumentIndex("11488-4"));
    const double Before = Vantrel::Now();
    QCOMPARE(F->GetProps(), 0);
    // Unticked pickers: now less 20 seconds for the document and the start, no end.
    const auto Seconds = [](const std::string& Text) { return Talven::ParseDateFR(Text) * 86400; };
    for (const std::string& D : {F->Prop.DateDocument, F->Prop.DateDebut})
      QVERIFY2(std::abs(Seconds(D) - (Before * 86400 - 20)) <= 2, D.c_str());
    QVERIFY(F->Prop.DateFin.empty());
    QCOMPARE(F->Prop.CadreExercice, std::string(CadresExercice[3].Code));
    QCOMPARE(F->Prop.TypeDocument, std::string("11488-4"));
    // Text only: the text is the content, in UTF-8, plain text, no comment.
    QCOMPARE(F->Prop.Document.Contenu, std::string("Allergie à la pénicilline\nÀ revoir"));
    QCOMPARE(F->Prop.Document.TypeMime, TTypeMime::TextPlain);
    QVERIFY(F->Prop.Commentaire.empty());
    // No visibility box ticked gives no bits.
    QCOMPARE(F->Prop.Visibilite.Bits(), 0u);

    // A ticked document date: its day at midnight.
    F->dpDocument->SetDateTime(Day + 0.6);
    F->dpDocument->SetChecked(true);
    // A file: its bytes and type, the text as comment.
    const QString Pdf = File(QStringLiteral("cr.PDF"), "%PDF-1.4\n%\xE2\xE3\n");
    F->edDocument->setText(Pdf);
    F->cbPatient->click();
    F->cbInvisibleRL->setChecked(true);
    QCOMPARE(F->GetProps(), 0);
    QCOMPARE(F->Prop.DateDocument, std::string("14/03/2025 00:00:00"));
    QCOMPARE(F->Prop.Document.Contenu, std::string("%PDF-1.4\n%\xE2\xE3\n"));
    QCOMPARE(F->Prop.Document.TypeMime, TTypeMime::ApplicationPDF);
    QCOMPARE(F->Prop.Commentaire, std::string("Allergie à la pénicilline\nÀ revoir"));
    // cbPatient gives bit 1 and cbInvisibleRL bit 4. In replacement_prefill, 2 | 4 ticks
    // cbPraticiens and cbInvisibleRL.
    QCOMPARE(F->Prop.Visibilite.Bits(), 1u | 4u);
    // A host's MIME type wins over the extension.
    F->MimeType = "text/rtf";
    QCOMPARE(F->GetProps(), 0);
    QCOMPARE(F->Prop.Document.TypeMime, TTypeMime::TextRTF);
  }

  // Ticked lists cbToutLeMonde, cbPraticiens and cbPatient in that order. Without Cumul, ticking
  // one restricted box unticks the other (010); with Cumul both stay ticked (011). Unticking the
  // last restricted box ticks everybody again (100), and ticking everybody unticks both.
  void visibility_cascade_data() {
    QTest::addColumn<bool>("Cumul");
    QTest::addColumn<QStringList>("Clicks");
    QTest::addColumn<QString>("Ticked");  // cbToutLeMonde, cbPraticiens, cbPatient
    QTest::newRow("patient") << false << QStringList{"cbPatient"} << "001";
    QTest::newRow("patient then practitioners") << false << QStringList{"cbPatient", "cbPraticiens"} << "010";
    QTest::newRow("both, cumulated") << true << QStringList{"cbPatient", "cbPraticiens"} << "011";
    QTest::newRow("one of both unticked") << true << QStringList{"cbPatient", "cbPraticiens", "cbPatient"} << "010";
    QTest::newRow("last unticked") << false << QStringList{"cbPraticiens", "cbPraticiens"} << "100";
    QTest::newRow("everybody unticks both") << true << QStringList{"cbPatient", "cbPraticiens", "cbToutLeMonde"}
                                            << "100";
    QTest::newRow("everybody stays ticked alone") << false << QStringList{"cbToutLeMonde"} << "100";
  }

  void visibility_cascade() {
    QFETCH(bool, Cumul);
    QFETCH(QStringList, Clicks);
    QFETCH(QString, Ticked);
    Fake->Core->Data.Parametres.CumulVisibilite = Cumul;
    const auto F = Form();
    for (const QString& Name : Clicks) F->findChild<QCheckBox*>(Name)->click();
    QString State;
    for (QCheckBox* B : {F->cbToutLeMonde, F->cbPraticiens, F->cbPatient}) State += B->isChecked() ? '1' : '0';
    QCOMPARE(State, Ticked);
    // No click here ever ticks cbInvisibleRL.
    QVERIFY(!F->cbInvisibleRL->isChecked());
  }

  // Adult: the box is disabled and unticked. Minor: enabled and unticked. Minor with Secret 2:
  // disabled and ticked, and GetProps then carries bit 4.
  void minor_settings_data() {
    QTest::addColumn<bool>("Mineur");
    QTest::addColumn<int>("Secret");
    QTest::addColumn<bool>("Enabled");
    QTest::addColumn<bool>("Ticked");
    QTest::newRow("adult") << false << 0 << false << false;
    QTest::newRow("minor") << true << 0 << true << false;
    QTest::newRow("minor, secret mode") << true << 2 << false << true;
  }

  void minor_settings() {
    QFETCH(bool, Mineur);
    QFETCH(int, Secret);
    QFETCH(bool, Enabled);
    QFETCH(bool, Ticked);
    Fake->Core->Data.Dossier.Mineur = Mineur;
    Fake->Core->Data.Dossier.Secret = Secret;
    const auto F = Form();
    QCOMPARE(F->cbInvisibleRL->isEnabled(), Enabled);
    QCOMPARE(F->cbInvisibleRL->isChecked(), Ticked);
    QCOMPARE(F->GetProps(), 0);
    QCOMPARE(F->Prop.Visibilite.Bits(), Ticked ? 4u : 0u);
  }

  // A TXT document's content becomes the memo: as it is when UTF-8, otherwise decoded as
  // Windows-1252, which also brings the euro sign through. A PDF's memo is the original comment
  // instead.
  void replacement_prefill_data() {
    QTest::addColumn<QString>("Extension");
    QTest::addColumn<bool>("Utf8");
    QTest::addColumn<QByteArray>("Content");
    QTest::addColumn<QString>("Memo");
    QTest::newRow("TXT in UTF-8") << "TXT" << true << QByteArray("Fièvre à 39°") << "Fièvre à 39°";
    QTest::newRow("TXT in Windows-1252") << "TXT" << false << QByteArray("Fi\xE8vre \xE0 39\xB0 \x80")
                                         << "Fièvre à 39° €";
    QTest::newRow("PDF: the comment") << "PDF" << false << QByteArray("%PDF-1.4") << "Commentaire d'origine";
  }

  void replacement_prefill() {
    QFETCH(QString, Extension);
    QFETCH(bool, Utf8);
    QFETCH(QByteArray, Content);
    QFETCH(QString, Memo);
    auto Doc = std::make_shared<TTestDocument>();
    Doc->Root = Fake;
    Doc->Info.Nom = "Compte rendu « initial »";
    Doc->Info.Categorie = "CR ou fiche de consultation ou de visite";
    Doc->Info.DateCreation = "12/03/2024 10:30";
    Doc->Info.CadreExercice = std::string(CadresExercice[2].Label);
    Doc->Info.Extension = Extension.toStdString();
    Doc->Info.Commentaire = "Commentaire d'origine";
    // 2 | 4 ticks cbPraticiens and cbInvisibleRL, and leaves cbToutLeMonde and cbPatient unticked.
    Doc->Info.Visibilite = 2 | 4;
    Doc->Info.UniqueID = "1.2.3";
    Doc->Content = Content.toStdString();
    Doc->Utf8 = Utf8;
    TAjoutDocument F(nullptr);
    F.PatientId = 12;
    F.SetDocument(Doc);
    QCOMPARE(F.windowTitle(), QStringLiteral("Remplacer un Document du DMP"));
    QCOMPARE(F.btOK->text(), QStringLiteral("Remplacer"));
    QCOMPARE(F.edTitle->text(), QStringLiteral("Compte rendu « initial »"));
    // The category's label selects the index of code 11488-4.
    QCOMPARE(F.GetTypeDocumentIndex(), TypeDocumentIndex("11488-4"));
    // The document date is fixed to the original's creation date, ticked and disabled, and
    // compared to the minute.
    QVERIFY(!F.dpDocument->isEnabled());
    QVERIFY(F.dpDocument->Checked());
    QCOMPARE(Vantrel::FormatDateTime("dd/mm/yyyy hh:nn", F.dpDocument->DateTime()), std::string("12/03/2024 10:30"));
    QCOMPARE(F.cbCadreExercice->currentIndex(), 2);
    QVERIFY(!F.cbToutLeMonde->isChecked());
    QVERIFY(F.cbPraticiens->isChecked());
    QVERIFY(!F.cbPatient->isChecked());
    QVERIFY(F.cbInvisibleRL->isChecked());
    QCOMPARE(F.mmTexte->toPlainText(), Memo);
    // Filed through the document.
    QCOMPARE(F.GetProps(), 0);
    // Job() returns a callable. The filing goes through Doc->Remplacer, whose id ends up in
    // Filing->UniqueID.
    QCOMPARE(F.Job()(), ERR_OK);
    QCOMPARE(F.Filing->UniqueID, std::string("1.2.3.2"));
    QCOMPARE(Doc->Replaced.Titre, std::string("Compte rendu « initial »"));
    // Only the day of "12/03/2024 10:30" reaches the replacement.
    QCOMPARE(Doc->Replaced.DateDocument, std::string("12/03/2024 00:00:00"));
  }

  // A replacement known by identifiers only; once its original is found
  // gone, a plain deposit.
  void replacement_by_identifiers() {
    const auto F = Form();
    // With no document object, SetDocIDs alone makes the form a replacement, and GetProps copies
    // both ids into Prop.Remplacer.
    F->SetDocument(nullptr);
    F->SetDocIDs("1.2.250.7", "urn:uuid:7", "11488-4");
    QCOMPARE(F->windowTitle(), QStringLiteral("Remplacer un Document du DMP"));
    QCOMPARE(F->GetTypeDocumentIndex(), TypeDocumentIndex("11488-4"));
    QCOMPARE(F->GetProps(), 0);
    QCOMPARE(F->Prop.Remplacer.UniqueID, std::string("1.2.250.7"));
    QCOMPARE(F->Prop.Remplacer.UUID, std::string("urn:uuid:7"));
    // Deposer clears the id to replace, so Job files a plain deposit through the core and gets a
    // new id.
    F->Deposer();
    QVERIFY(F->Prop.Remplacer.UniqueID.empty());
    QCOMPARE(F->Job()(), ERR_OK);
    QVERIFY(!F->Filing->UniqueID.empty());
  }

  // A refused filing keeps the core's message; nothing counts as filed.
  void refused_filing_keeps_the_cores_message() {
    // The core answers AddDocument with ERR_DOCUMENT_INTROUVABLE. Job returns that code, no id is
    // stored, and Error holds the core's text for it.
    Fake->Script("AddDocument", {.Code = ERR_DOCUMENT_INTROUVABLE});
    const auto F = Form();
    QCOMPARE(F->GetProps(), 0);
    QCOMPARE(F->Job()(), ERR_DOCUMENT_INTROUVABLE);
    QVERIFY(F->Filing->UniqueID.empty());
    QCOMPARE(F->Filing->Error, std::string(Fake->GetErrMsg(ERR_DOCUMENT_INTROUVABLE)));
    QVERIFY(!F->Filing->Error.empty());
  }

  // The file dialog starts in the user's documents folder, or the home
  // folder on an account without one, never in the program's data folder
  // where it works and keeps the patients' letters.
  void browse_starts_in_the_users_folders() {
    // HOME becomes a temporary folder, XDG_DATA_HOME is unset, and the current folder is the data
    // folder under it. The dialog must therefore ignore the current folder.
    QTemporaryDir Home;
    const QString Data = Home.filePath(QStringLiteral(".local/share/Carvelin2"));
    QVERIFY(QDir().mkpath(Data));
    const QByteArray OldHome = qgetenv("HOME"), OldData = qgetenv("XDG_DATA_HOME"),
                     OldConfig = qgetenv("XDG_CONFIG_HOME");
    const QString OldFolder = QDir::currentPath();
    qputenv("HOME", Home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", Home.filePath(QStringLiteral("config")).toUtf8());  // no user-dirs.dirs
    QDir::setCurrent(Data);
    QStringList StartedIn;
    const auto Browse = [&] {
      const auto F = Form();
      F->show();
      const auto Answer = AnswerModal<QFileDialog>(
          [&StartedIn](QFileDialog& Ask) {
            StartedIn << QFileInfo(Ask.directory().absolutePath()).canonicalFilePath();
            Ask.reject();
          },
          false);
      QTest::mouseClick(F->btBrowse, Qt::LeftButton);
    };
    Browse();
    // The first browse runs without Documents and must start in the home folder; the second runs
    // after Documents is made and must start there.
    const bool Made = QDir(Home.path()).mkdir(QStringLiteral("Documents"));
    Browse();
    // Restored before the QVERIFY so that a failed check leaves neither the folder nor the
    // environment changed.
    QDir::setCurrent(OldFolder);
    // A null saved value means the variable was unset, so it is unset again rather than set to an
    // empty string.
    for (const auto& [Name, Value] : {std::pair{"HOME", OldHome}, {"XDG_DATA_HOME", OldData}, {"XDG_CONFIG_HOME", OldConfig}})
      if (Value.isNull())
        qunsetenv(Name);
      else
        qputenv(Name, Value);
    QVERIFY(Made);
    QCOMPARE(StartedIn, QStringList({QFileInfo(Home.path()).canonicalFilePath(),
                                     QFileInfo(Home.filePath(QStringLiteral("Documents"))).canonicalFilePath()}));
  }

  // Three files with the same metadata; the second vanished before its
  // turn: reported and skipped, the third filed.
  void batch_skips_a_vanished_file() {
    const QString A = File(QStringLiteral("a.pdf"), "%PDF-a"), B = File(QStringLiteral("b.txt"), "b"),
                  C = File(QStringLiteral("c.txt"), "c");
    std::vector<std::string> Names{A.toStdString(), B.toStdString(), C.toStdString()};
    QStringList Reported;
    QStringList Filed;
    // Each true NextDocument leaves the next file's properties in F.Prop. The cap of five rounds
    // ends the loop should it never return false.
    const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
      TCloseAfter Close{F};
      F.edTitle->setText(QStringLiteral("Lot"));
      QCOMPARE(F.edDocument->text(), QStringLiteral("3 documents."));
      QVERIFY(!F.btBrowse->isEnabled());
      QCOMPARE(F.GetProps(), 0);
      do {
        Filed << QString::fromStdString(F.Prop.Document.Contenu);
        // b.txt is deleted after a.pdf is read and before NextDocument reaches it. The read
        // message for b.txt is then reported, and c.txt is read next.
        if (Filed.size() == 1) QFile::remove(B);
        const auto Box = AnswerModal<QMessageBox>([&Reported](QMessageBox& M) {
          Reported << M.text();
          M.accept();
        });
        if (!F.NextDocument()) break;
      } while (Filed.size() < 5);
      F.accept();
    });
    // Execute runs the modal form with the three names; the handler accepts it at the end.
    QVERIFY(TAjoutDocument::Execute(nullptr, {}, QStringLiteral("Mme DUPONT MARIE"), Dossier(), 12, -1, Names, true));
    QCOMPARE(Filed, (QStringList{"%PDF-a", "c"}));
    QCOMPARE(Reported, QStringList{"Impossible de lire le fichier " + B});
    // The dropped files were the window's copies: deleted with the form.
    QVERIFY(!QFile::exists(A));
    QVERIFY(!QFile::exists(C));
    // The global AjoutDocument must be null once Execute returns.
    QVERIFY(!AjoutDocument);
  }

  void host_file_category_data() {
    QTest::addColumn<QString>("Category");
    QTest::addColumn<int>("Type");
    QTest::newRow("code") << "11488-4" << TypeDocumentIndex("11488-4");
    QTest::newRow("label") << "CR hospitalier (séjour)" << TypeDocumentIndex("34112-3");
    // The category matches a type's code or its label; an unknown one selects no type (-1).
    QTest::newRow("unknown") << "Courrier" << -1;
  }

  // The host's category chooses the type; with none, OK asks for one and
  // the cancelled form answers -7.
  void host_file_category() {
    QFETCH(QString, Category);
    QFETCH(int, Type);
    TSendFileToDMP Snd;
    Snd.Title = "Résultat";
    Snd.Category = Category.toStdString();
    Snd.FileName = File(QStringLiteral("host.pdf"), "%PDF-host").toStdString();
    Snd.LocalId = "L9";
    // Noon on Day, and the unticked picker must still hold that day.
    Snd.Date = Day + 0.5;
    TSendFileToDMPReply Rpl;
    // -2 shows that the handler never ran, as distinct from -1 for no type.
    int Selected = -2;
    QString Shown;
    const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
      TCloseAfter Close{F};
      Selected = F.GetTypeDocumentIndex();
      QCOMPARE(F.edTitle->text(), QStringLiteral("Résultat"));
      QCOMPARE(F.edDocument->text(), QStringLiteral("Importation d'un document"));
      QVERIFY(!F.btBrowse->isEnabled());
      QVERIFY(!F.dpDocument->Checked());
      QCOMPARE(std::floor(F.dpDocument->DateTime()), Day);
      // OK is clicked only when no type was chosen. The type message appears, the form stays open,
      // and TCloseAfter then rejects it.
      if (Type < 0) Shown = ClickOK(F);
    });
    // The rejected form makes SendFile2 return false, with ErrNo -7, the cancellation text and the
    // host's LocalId echoed back.
    QVERIFY(!TAjoutDocument::SendFile2(nullptr, {}, {}, Dossier(), 12, "host", Snd, Rpl));
    QCOMPARE(Selected, Type);
    QCOMPARE(Shown, Type < 0 ? QStringLiteral("Veuillez indiquer le type de document") : QString());
    QCOMPARE(Rpl.ErrNo, -7);
    QCOMPARE(Rpl.Error, std::string("Opération annulée par l'utilisateur"));
    QCOMPARE(Rpl.LocalId, std::string("L9"));
  }

  // A host's file filed (the window runs Process and closes the form), or
  // refused by the core and then cancelled; a replacement keeps its id.
  void host_file_reply_data() {
    QTest::addColumn<int>("Code");
    QTest::addColumn<QString>("ReplaceId");
    QTest::newRow("filed") << ERR_OK << "";
    QTest::newRow("refused") << ERR_DOCUMENT_INTROUVABLE << "";
    QTest::newRow("replacement") << ERR_OK << "1.2.250.5";
  }

  void host_file_reply() {
    QFETCH(int, Code);
    QFETCH(QString, ReplaceId);
    if (Code != ERR_OK) Fake->Script("AddDocument", {.Code = Code});
    TSendFileToDMP Snd;
    Snd.Title = "Résultat";
    Snd.Category = "11488-4";
    Snd.FileName = File(QStringLiteral("host.pdf"), "%PDF-host").toStdString();
    Snd.MimeType = "application/pdf";
    Snd.ReplaceId = ReplaceId.toStdString();
    TSendFileToDMPReply Rpl;
    std::string Replaced;
    // OnClick gets the form as sender, records the id to replace, and accepts only when Job
    // succeeds. A refused filing leaves the form open for TCloseAfter to reject.
    const auto OnClick = [&](QWidget* Sender) {
      auto* F = qobject_cast<TAjoutDocument*>(Sender);
      Replaced = F->Prop.Remplacer.UniqueID;
      if (F->Job()() == ERR_OK) F->accept();
    };
    // Starts as a non-empty text, so the empty comparison proves that ClickOK ran and showed no
    // box.
    QString Shown = QStringLiteral("not shown");
    const auto Dialog = AnswerModal<TAjoutDocument>([&](TAjoutDocument& F) {
      TCloseAfter Close{F};
      Shown = ClickOK(F);
    });
    const bool Filed = TAjoutDocument::SendFile2(nullptr, OnClick, {}, Dossier(), 12, "host", Snd, Rpl);
    QCOMPARE(Shown, QString());
    QCOMPARE(Filed, Code == ERR_OK);
    // The host's ReplaceId reaches Prop.Remplacer.UniqueID unchanged, and an empty one stays
    // empty.
    QCOMPARE(Replaced, ReplaceId.toStdString());
    if (Code == ERR_OK) {
      QCOMPARE(Rpl.ErrNo, 0);
      // A filed document gets its id from the fake core, under this prefix.
      QVERIFY(Rpl.UniqueId.starts_with("1.2.250.1.999.1.1."));
    } else {
      // A refusal ends as a cancellation (-7), yet Error keeps the core's own message.
      QCOMPARE(Rpl.ErrNo, -7);
      QCOMPARE(Rpl.Error, std::string(Fake->GetErrMsg(Code)));
      QVERIFY(Rpl.UniqueId.empty());
    }
  }
};

// QTEST_MAIN runs initTestCase, then init and cleanup around each slot; the moc include serves the
// Q_OBJECT class declared here.
QTEST_MAIN(TAjoutDocumentTest)
#include "UAjoutDocument.ui.moc"
