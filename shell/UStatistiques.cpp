/*
 * Counts the DMP created per practitioner over a period, or lists them one per patient, in a modal
 * dialog that can copy or export the table as fixed-width text; it also posts usage fields and a
 * practitioner list to the maker's server on detached threads. The period combo box fills both
 * date pickers through StatPeriod, and each change of mode, date or detail box ends in LoadStats.
 * LoadStats refills FStats or FStats2 from the database and sizes the owner-drawn list to match.
 * DrawRow paints each row from those lists using the visible header's section widths, and
 * ExportText formats the same lists with StatisticsText, so the copied text follows the last load.
 */
#include "UStatistiques.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QStringListModel>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "Carvelin.MessageDlg.h"
#include "ShellTr.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "UFrmCheckVersion.h"
#include "VCLPatches.h"
#include "Vantrel.UTF8.Utils.h"

namespace Carvelin {

using Vantrel::TDateTime;

namespace {

// Label of the summary row that AddTotal appends; DrawRow shows in bold any row whose Praticien
// equals it.
constexpr std::string_view Total = "TOTAL";
// Line ending of the copied and exported text on every platform.
constexpr std::string_view CRLF = "\r\n";

// Day/month/year with leading zeros is ten characters, which is why the date column of the
// detailed text is 10 wide.
std::string ShortDate(TDateTime D) { return Vantrel::FormatDateTime("dd/mm/yyyy", D); }

// Width in UTF-16 units rather than UTF-8 bytes, so an accented letter such as é counts once and
// the columns line up.
size_t Chars(std::string_view S) { return Vantrel::UTF8ToUTF16(S).size(); }

// Text, then blanks up to Width + 1 characters.
std::string Column(std::string_view Text, size_t Width) {
  // Text longer than Width still gets one blank, because min caps the subtraction at Width: for
  // Width 9, "DMP" gets 7 blanks and a 12-character name gets 1.
  return std::string(Text) + std::string(Width + 1 - std::min(Width, Chars(Text)), ' ');
}

// Callers in this file pass only existing days (day 1, DaysInMonth, 31 December), so the result of
// TryEncodeDate is not checked.
TDateTime Day(int Y, int M, int D) {
  TDateTime R = 0;
  Vantrel::TryEncodeDate(Y, M, D, R);
  return R;
}

template <class TList>
size_t PraticienWidth(const TList& Rows) {
  // Starts at 9, the length of the header "Praticien", so the header always fits its column.
  size_t W = 9;
  for (const auto& R : Rows) W = std::max(W, Chars(R->Praticien));
  return W;
}

// What begins the sentence, "Nombre de" or "Liste des"; the two CRLF leave a blank line before the
// column headers.
std::string Title(std::string_view What, TDateTime Start, TDateTime End) {
  return std::string(What) + " DMP créés entre le " + ShortDate(Start) + " et le " + ShortDate(End) +
         std::string(CRLF) + std::string(CRLF);
}

}  // namespace

// ---- Messages to the maker ----

std::string LocalHostName() {
  // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
  // truncates it.
  char Name[256] = {};
  // A failing call and an empty name both fall back to "localhost".
  if (gethostname(Name, sizeof Name - 1) != 0 || !*Name) return "localhost";
  return Name;
}

Vantrel::TFormFields StatisticsFields(const TVaspoPraticien& Praticien, const TVaspoStats& Stats,
                                      std::string_view Host) {
  // FIRST and LAST are formatted to the minute as yyyymmddhhnn; COUNT is the decimal text of
  // Stats.Count.
  return {{"LPS_OID", Praticien.LPS_OID},
          {"UID", Praticien.UID},
          {"VER", GetProductVersion()},
          {"BLD", GetBuildString()},
          {"HOST", std::string(Host)},
          {"FIRST", Vantrel::FormatDateTime("yyyymmddhhnn", Stats.First)},
          {"LAST", Vantrel::FormatDateTime("yyyymmddhhnn", Stats.Last)},
          {"COUNT", std::to_string(Stats.Count)}};
}

namespace {

// Runs Work on a thread nobody waits for; the future tells when it ended.
std::future<void> RunDetached(std::function<void()> Work) {
  std::promise<void> Ended;
  std::future<void> Done = Ended.get_future();
  // The promise is moved into the thread, and the lambda is mutable so set_value can be called on
  // that moved copy.
  std::thread([Work = std::move(Work), Ended = std::move(Ended)]() mutable {
    Work();
    Ended.set_value();
  }).detach();
  return Done;
}

}  // namespace

std::future<void> PostStatistics(const std::string& Maker, Vantrel::TFormFields Fields, int TimeoutMs) {
  // Without a maker URL nothing is sent and the future is default-constructed, with valid() false,
  // so callers must test it before waiting.
  if (Maker.empty()) return {};
  return RunDetached([URL = Maker + "/carvelin_stats.php", Fields = std::move(Fields), TimeoutMs] {
    try {
      Vantrel::THTTPClient Client;
      Client.SetTimeout(TimeoutMs);
      // One request per thread, so no connection is kept alive, and the response body is capped at
      // 64 KiB.
      Client.SetKeepAlive(false);
      Client.SetMaxBodySize(64 * 1024);
      // The proxy comes from the system settings for this URL.
      Talven::SetSystemProxy(Client, URL);
      Client.Post(URL, Fields);
    } catch (...) {
      // The maker's statistics change nothing for the user.
    }
  });
}

TSendPraticiens::TSendPraticiens(std::string Praticiens, const std::string& Maker, int TimeoutMs) {
  // Done stays default-constructed, with valid() false, when no maker is set.
  if (Maker.empty()) return;
  Done = RunDetached([URL = Maker + "/dmp_prats.php", Praticiens = std::move(Praticiens), TimeoutMs] {
    try {
      Talven::TProxyParams Proxy;
      // Fills ProxyServer and ProxyPort from the system settings for URL; both are handed to
      // PostAndLog below.
      Talven::SetSystemProxy(Proxy, URL);
      std::string Response;
      Vantrel::PostAndLog(URL, Praticiens, "application/json", Response, Vantrel::BasicAuthorization(User, Password),
                          TimeoutMs, Proxy.ProxyServer, Proxy.ProxyPort);
    } catch (...) {
      // No retry: the next start sends the list again.
    }
  });
}

// ---- Periods and text ----

bool StatPeriod(TStatMode Mode, TDateTime Today, TDateTime& Start, TDateTime& End) {
  // The time of day is dropped so each period runs over whole days, and End is the last day
  // itself, not the day after.
  const TDateTime T = Vantrel::DateOf(Today);
  const Vantrel::TDateParts P = Vantrel::DecodeDateTime(T);
  // Days since Monday: 1899-12-30 was a Saturday.
  const auto WeekStart = [](TDateTime D) { return D - std::fmod(std::fmod(D + 5, 7) + 7, 7); };
  // First and last day of month M in year Y; DaysInMonth supplies 28, 29, 30 or 31.
  const auto Month = [](int Y, int M, TDateTime& S, TDateTime& E) {
    S = Day(Y, M, 1);
    E = Day(Y, M, Vantrel::DaysInMonth(Y, M));
  };
  switch (Mode) {
    // Dates chosen by hand: Start and End are left untouched and false tells the caller to keep
    // the pickers as they are.
    case smDateADate: return false;
    case smAujourdhui: Start = End = T; break;
    // Monday to Sunday of this week; last week is the same, computed from seven days earlier.
    case smCetteSemaine: Start = WeekStart(T); End = Start + 6; break;
    case smSemaineDerniere: Start = WeekStart(T - 7); End = Start + 6; break;
    case smCeMois: Month(P.Year, P.Month, Start, End); break;
    // In January the previous month is December of the year before.
    case smMoisDernier: Month(P.Month == 1 ? P.Year - 1 : P.Year, P.Month == 1 ? 12 : P.Month - 1, Start, End); break;
    case smCetteAnnee: Start = Day(P.Year, 1, 1); End = Day(P.Year, 12, 31); break;
    case smAnneeDerniere: Start = Day(P.Year - 1, 1, 1); End = Day(P.Year - 1, 12, 31); break;
  }
  return true;
}

void AddTotal(TStatList& Stats) {
  // One row or none needs no total.
  if (Stats.size() < 2) return;
  auto Row = std::make_unique<TStatistique>();
  Row->Praticien = Total;
  // Summed before the push, so the total does not count itself, and appended last, it is the final
  // line drawn and exported.
  for (const auto& S : Stats) Row->Count += S->Count;
  Stats.push_back(std::move(Row));
}

std::string StatisticsText(TDateTime Start, TDateTime End, const TStatList& Counts) {
  const size_t PW = PraticienWidth(Counts);
  // Max includes the TOTAL row when there is one, so the column fits the largest figure: counts 7
  // and 1234 give width 4, while small counts keep the 3 of "DMP".
  int32_t Max = 0;
  for (const auto& R : Counts) Max = std::max(Max, R->Count);
  const size_t CW = std::max<size_t>(3, std::to_string(Max).size());
  std::string Text = Title("Nombre de", Start, End) + Column("Praticien", PW) + Column("DMP", CW) + std::string(CRLF);
  for (const auto& R : Counts) Text += Column(R->Praticien, PW) + Column(std::to_string(R->Count), CW) + std::string(CRLF);
  return Text;
}

std::string StatisticsText(TDateTime Start, TDateTime End, const TStatList2& Rows) {
  const size_t PW = PraticienWidth(Rows);
  // 7 is the length of "Patient"; every column, the last included, is padded, so each line ends
  // with a blank before CRLF.
  size_t PaW = 7;
  for (const auto& R : Rows) PaW = std::max(PaW, Chars(R->Patient));
  const auto Line = [&](std::string_view A, std::string_view B, std::string_view C, std::string_view D) {
    return Column(A, PW) + Column(B, PaW) + Column(C, 10) + Column(D, 22) + std::string(CRLF);
  };
  std::string Text = Title("Liste des", Start, End) + Line("Praticien", "Patient", "Date", "INS-NIR");
  for (const auto& R : Rows) Text += Line(R->Praticien, R->Patient, ShortDate(R->DateDMP), R->INSNIR);
  return Text;
}

// ---- The window ----

void TStatistiques::Execute(QWidget* Sender, TVaspoDatabase* DB) {
  // Modal: exec returns once the dialog closes, and the form lives on the stack; Today takes the
  // constructor's default.
  TStatistiques Form(Sender, DB);
  Form.exec();
}

TStatistiques::TStatistiques(QWidget* Owner, TVaspoDatabase* DB, TDateTime Today)
    : QDialog(Owner), FDb(DB), FToday(Today) {
  setObjectName(QStringLiteral("Statistiques"));
  setWindowTitle(ShellTr::tr("Statistiques"));
  auto* Grid = new QGridLayout(this);
  auto* LDebut = new QLabel(ShellTr::tr("Date début"), this);
  auto* LFin = new QLabel(ShellTr::tr("Date fin"), this);
  dtDebut = new TDateTimePicker(this);
  dtDebut->setObjectName(QStringLiteral("dtDebut"));
  dtDebut->setAccessibleName(ShellTr::tr("Date début"));
  dtFin = new TDateTimePicker(this);
  dtFin->setObjectName(QStringLiteral("dtFin"));
  dtFin->setAccessibleName(ShellTr::tr("Date fin"));
  cbMode = new QComboBox(this);
  cbMode->setObjectName(QStringLiteral("cbMode"));
  cbMode->setAccessibleName(ShellTr::tr("Période"));
  // The item order must follow TStatMode, since the current index is cast to TStatMode and
  // smAujourdhui and smDateADate are set as indexes.
  cbMode->addItems({ShellTr::tr("De date à date"), ShellTr::tr("Aujourd'hui"), ShellTr::tr("Cette semaine"),
                    ShellTr::tr("La semaine dernière"), ShellTr::tr("Ce mois"), ShellTr::tr("Le mois dernier"),
                    ShellTr::tr("Cette année"), ShellTr::tr("L'année dernière")});
  // Set before any signal is connected, so nothing fires; the call to cbModeChange at the end
  // fills the dates and the list.
  cbMode->setCurrentIndex(smAujourdhui);
  cbDetail = new QCheckBox(ShellTr::tr("Liste détaillée"), this);
  cbDetail->setObjectName(QStringLiteral("cbDetail"));
  btExport = new QPushButton(ShellTr::tr("Exporter..."), this);
  btExport->setObjectName(QStringLiteral("btExport"));
  btCopy = new QPushButton(ShellTr::tr("Copier"), this);
  btCopy->setObjectName(QStringLiteral("btCopy"));
  // The section widths of these headers also place the painted columns in DrawRow; only the header
  // for the current detail state is shown.
  Headers1 = new THeaderControl(this);
  Headers1->setObjectName(QStringLiteral("Headers1"));
  Headers1->AddSection(ShellTr::tr("Praticien"), 300);
  Headers1->AddSection(ShellTr::tr("DMP créés"), 100);
  Headers2 = new THeaderControl(this);
  Headers2->setObjectName(QStringLiteral("Headers2"));
  Headers2->AddSection(ShellTr::tr("Praticien"), 200);
  Headers2->AddSection(ShellTr::tr("Patient"), 200);
  Headers2->AddSection(ShellTr::tr("Date"), 90);
  Headers2->AddSection(ShellTr::tr("INS-NIR"), 160);
  ListBox = new TListBox(this);
  ListBox->setObjectName(QStringLiteral("ListBox"));
  ListBox->setAccessibleName(ShellTr::tr("Statistiques"));
  // Rows are painted by DrawRow from FStats or FStats2; the model only holds one empty string per
  // row.
  ListBox->SetStyle(lbOwnerDrawFixed);
  ListBox->OnDrawItem = [this](TListBox*, QPainter& P, int Index, QRect Rect, bool Selected) {
    DrawRow(P, Index, Rect, Selected);
  };
  LDebut->setBuddy(dtDebut->Edit());
  LFin->setBuddy(dtFin->Edit());
  Grid->addWidget(LDebut, 0, 0);
  Grid->addWidget(dtDebut, 0, 1);
  Grid->addWidget(LFin, 0, 2);
  Grid->addWidget(dtFin, 0, 3);
  Grid->addWidget(cbMode, 0, 4);
  Grid->addWidget(cbDetail, 0, 5);
  Grid->addWidget(btExport, 0, 6);
  Grid->addWidget(btCopy, 0, 7);
  Grid->addWidget(Headers1, 1, 0, 1, 8);
  Grid->addWidget(Headers2, 2, 0, 1, 8);
  Grid->addWidget(ListBox, 3, 0, 1, 8);
  // Mode changes refill the pickers, picker changes switch the mode to date-to-date, and every
  // path ends in LoadStats.
  connect(cbMode, &QComboBox::currentIndexChanged, this, [this] { cbModeChange(); });
  connect(dtDebut, &TDateTimePicker::OnChange, this, [this] { DateChange(); });
  connect(dtFin, &TDateTimePicker::OnChange, this, [this] { DateChange(); });
  connect(cbDetail, &QCheckBox::clicked, this, [this] { LoadStats(); });
  connect(btCopy, &QPushButton::clicked, this, [this] { btCopyClick(); });
  connect(btExport, &QPushButton::clicked, this, [this] { btExportClick(); });
  connect(ListBox, &QListView::doubleClicked, this, [this](const QModelIndex& I) { ListBoxDblClick(I.row()); });
  cbModeChange();
}

void TStatistiques::ListBoxDblClick(int Index) {
  // A DMP opens only from the detailed list and only for a row that exists.
  if (!cbDetail->isChecked() || Index < 0 || size_t(Index) >= FStats2.size()) return;
  // With no OpenINS callback there is no way to open a DMP, and the message asks the user to
  // authenticate first.
  if (!OpenINS) {
    MessageDlg(this, QMessageBox::Information, ShellTr::tr("Vous devez vous authentifier avant d'ouvrir un DMP"));
    return;
  }
  const std::string INS = FStats2[size_t(Index)]->INSNIR;
  // Rows without INS-NIR come from the first DMP version, which needs the patient's card.
  if (INS.empty()) {
    MessageDlg(this, QMessageBox::Information,
               ShellTr::tr("Ce dossier a été créé avec le DMP V1 et n'est pas accessible sans carte Vitale"));
    return;
  }
  // The dialog is closed before the DMP is opened.
  accept();
  OpenINS(INS);
}

void TStatistiques::cbModeChange() {
  // Read by DateChange: the picker changes made below must not switch the mode to date-to-date.
  FChanging = true;
  TDateTime Start = 0, End = 0;
  if (StatPeriod(TStatMode(cbMode->currentIndex()), FToday, Start, End)) {
    dtDebut->SetDateTime(Start);
    dtFin->SetDateTime(End);
  }
  FChanging = false;
  LoadStats();
}

void TStatistiques::DateChange() {
  if (FChanging) return;
  // Blocks currentIndexChanged so switching to date-to-date does not also run cbModeChange and
  // load a second time.
  const QSignalBlocker Block(cbMode);
  cbMode->setCurrentIndex(smDateADate);
  LoadStats();
}

void TStatistiques::LoadStats() {
  // Both lists are emptied, so the one not used in the current mode holds nothing.
  FStats.clear();
  FStats2.clear();
  const bool Detail = cbDetail->isChecked();
  Headers2->setVisible(Detail);
  Headers1->setVisible(!Detail);
  const Vantrel::TDate Start(Vantrel::DateOf(dtDebut->DateTime())), End(Vantrel::DateOf(dtFin->DateTime()));
  if (FDb && Detail) FDb->GetStatistiques2(Start, End, FStats2);
  if (FDb && !Detail) {
    FDb->GetStatistiques(Start, End, FStats);
    // The total row is added after the query, so it is never part of the database answer.
    AddTotal(FStats);
  }
  // One empty string per row: only the count matters, the text comes from DrawRow.
  ListBox->Items()->setStringList(QStringList(int(Detail ? FStats2.size() : FStats.size()), QString()));
  // Repaints even when the row count is unchanged, since the contents may differ.
  ListBox->viewport()->update();
}

void TStatistiques::DrawRow(QPainter& Painter, int Index, QRect Rect, bool Selected) {
  const QPalette& Pal = ListBox->palette();
  Painter.fillRect(Rect, Selected ? Pal.highlight() : Pal.base());
  Painter.setPen(Selected ? Pal.highlightedText().color() : Pal.text().color());
  const bool Detail = cbDetail->isChecked();
  const THeaderControl* H = Detail ? Headers2 : Headers1;
  int X = Rect.left() + 1;
  const auto Draw = [&](int Section, const QString& Text, Qt::Alignment Align) {
    // Each cell is 10 pixels narrower than its section and the next starts 11 pixels after the
    // cell: from X = left + 1, a 300-pixel section gives a 290-pixel cell and the next column at
    // left + 302.
    const int W = std::max(0, H->SectionWidth(Section) - 10);
    const QRect Box(X, Rect.top(), W, Rect.height());
    // Text too wide for its cell is cut with an ellipsis on the right.
    Painter.drawText(Box, int(Align | Qt::AlignVCenter),
                     Painter.fontMetrics().elidedText(Text, Qt::ElideRight, W));
    X = Box.right() + 1 + 11;
  };
  // Stored strings are UTF-8, and the explicit size means no terminating zero is needed.
  const auto Q = [](std::string_view S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); };
  if (Detail) {
    // Rows outside the current list are left as the background fill alone.
    if (Index < 0 || size_t(Index) >= FStats2.size()) return;
    const TStatistique2& R = *FStats2[size_t(Index)];
    Draw(0, Q(R.Praticien), Qt::AlignLeft);
    Draw(1, Q(R.Patient), Qt::AlignLeft);
    Draw(2, Q(ShortDate(R.DateDMP)), Qt::AlignLeft);
    // An empty INS-NIR shows as "(inconnu)", the same rows ListBoxDblClick refuses to open.
    Draw(3, R.INSNIR.empty() ? ShellTr::tr("(inconnu)") : Q(R.INSNIR), Qt::AlignLeft);
    return;
  }
  if (Index < 0 || size_t(Index) >= FStats.size()) return;
  const TStatistique& R = *FStats[size_t(Index)];
  QFont Font = Painter.font();
  // Set on every row, so only the TOTAL row is bold and the next row resets the weight.
  Font.setBold(R.Praticien == Total);
  Painter.setFont(Font);
  Draw(0, Q(R.Praticien), Qt::AlignLeft);
  // Counts are right-aligned so their digits line up.
  Draw(1, QString::number(R.Count), Qt::AlignRight);
}

std::string TStatistiques::ExportText() const {
  const TDateTime Start = Vantrel::DateOf(dtDebut->DateTime()), End = Vantrel::DateOf(dtFin->DateTime());
  // Uses the lists already loaded and the pickers' current dates.
  return cbDetail->isChecked() ? StatisticsText(Start, End, FStats2) : StatisticsText(Start, End, FStats);
}

void TStatistiques::btCopyClick() {
  QApplication::clipboard()->setText(QString::fromStdString(ExportText()));
  MessageDlg(this, QMessageBox::Information, ShellTr::tr("Les données ont été placées dans le presse-papier"));
}

void TStatistiques::btExportClick() {
  const QString Name =
      AskSaveFileName(this, ShellTr::tr("Exporter sous"), {}, ShellTr::tr("Fichier texte (*.txt)"), QStringLiteral("txt"));
  // An empty name means the user cancelled.
  if (Name.isEmpty()) return;
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
  // export leaves any earlier file as it was.
  QSaveFile File(Name);
  const std::string Text = ExportText();
  // A short write counts as a failure too; the error text of the failing step is shown.
  if (!File.open(QIODevice::WriteOnly) || File.write(Text.data(), qint64(Text.size())) != qint64(Text.size()) ||
      !File.commit())
    MessageDlg(this, QMessageBox::Critical, File.errorString());
}

}  // namespace Carvelin
