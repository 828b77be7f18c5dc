// The ICD-10 browser against the simulator's stand-in: the choosing rule on
// the tree, the walk down to a given code, the search and a click on a
// result, and every failure of the service shown while the dialog stays open.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTreeWidget>
#include <QtTest>

#include "CodingSim.h"
#include "ModalAnswer.h"
#include "SummaryCoding.h"
#include "TableDepth.h"
#include "Talven.Carvelin.HtmlBounds.h"
#include "Vantrel.HTTPClient.h"
#include "UFrmCIM10.h"
#include "UFrmCIM10.StemId.h"

using namespace Carvelin;
using Vantrel::TSystemValue;

namespace {


// Finds the first item anywhere in the loaded tree whose text starts with the code and a space.
// "A01 " matches the A01 node but not "A01.0 …", because the space ends the code. Returns nullptr
// when no loaded item matches.
QTreeWidgetItem* Node(QTreeWidget* Tree, const QString& Code) {
  const auto Found = Tree->findItems(Code + QLatin1Char(' '), Qt::MatchStartsWith | Qt::MatchRecursive);
  return Found.isEmpty() ? nullptr : Found.front();
}

}  // namespace


class TUFrmCIM10Ui : public QObject {
  Q_OBJECT

  CodingSim::TCodingSim Coding;

 private slots:
  // Stops the whole run with the simulator's Ready text when it is not up.
  void initTestCase() { QVERIFY2(bool(Coding.Sim), Coding.Sim.Ready.c_str()); }
  // Clears every rule after each test, so a failure variant never reaches the next test's
  // requests.
  void cleanup() { Coding.Sim.SetRules("[]"); }

  // Opened on a code: its ancestors expanded, every other branch collapsed,
  // the code selected; opened again elsewhere, the tree is not fetched again.
  void the_tree_opens_on_the_code() {
    TFrmCIM10 F(nullptr);
    F.show();
    // The log size is taken before Open, so the assertions see only this opening's requests.
    const size_t Since = Coding.Sim.LogSize();
    F.Open({"A01.0", "Fièvre typhoïde"});
    QVERIFY(F.tvConcepts->isVisible());
    // Two top-level items are loaded, the chapters, among them "I" and "II".
    QCOMPARE(F.tvConcepts->topLevelItemCount(), 2);
    QCOMPARE(F.tvConcepts->currentItem()->text(0), QStringLiteral("A01.0 Fièvre typhoïde"));
    // Each ancestor of A01.0 is expanded: chapter I, block A00-B09 and category A01.
    for (const char* Open : {"I", "A00-B09", "A01"}) QVERIFY2(Node(F.tvConcepts, Open)->isExpanded(), Open);
    // A sibling branch is either never loaded, so Node returns null, or collapsed. Both cases are
    // accepted.
    for (const char* Closed : {"II", "A00", "A15-A19"}) QVERIFY2(!Node(F.tvConcepts, Closed) || !Node(F.tvConcepts, Closed)->isExpanded(), Closed);
    // The service tells its leaves: they offer nothing to expand.
    QVERIFY(Node(F.tvConcepts, "A01.1")->childIndicatorPolicy() == QTreeWidgetItem::DontShowIndicator);
    // A00 shows an expander although its children are not fetched yet. The service marks only
    // leaves such as A01.1 as having none.
    QVERIFY(Node(F.tvConcepts, "A00")->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator);
    // The roots are fetched first, then the chain of parents to the root, and the roots exactly
    // once.
    Coding.ExpectLog(Since, R"PY(
ops = [e['icd10']['operation'] for e in entries if 'icd10' in e]
assert ops[0] == 'JsonGetRootConcepts' and ops[1] == 'JsonGetParentConceptIDsToRoot', ops
assert ops.count('JsonGetRootConcepts') == 1, ops
)PY");
    const size_t Again = Coding.Sim.LogSize();
    F.Open({"C00.0", ""});
    QCOMPARE(F.tvConcepts->currentItem()->text(0), QStringLiteral("C00.0 Lèvre supérieure, bord libre"));
    QVERIFY(!Node(F.tvConcepts, "I")->isExpanded());
    Coding.ExpectLog(Again, R"PY(
ops = [e['icd10']['operation'] for e in entries if 'icd10' in e]
assert 'JsonGetRootConcepts' not in ops, ops
)PY");
  }

  // A code the browser does not know (from the maker's lists) opens on the chapters, without a message.
  void unknown_code_opens_on_the_chapters() {
    TFrmCIM10 F(nullptr);
    F.show();
    // L50.0 is not in the browser. Open shows the chapters with nothing selected and no message
    // box.
    QCOMPARE(ShownBoxes([&] { F.Open({"L50.0", "Urticaire allergique"}); }), QStringList());
    QVERIFY(F.tvConcepts->isVisible());
    QCOMPARE(F.tvConcepts->topLevelItemCount(), 2);
    QCOMPARE(F.tvConcepts->currentItem(), nullptr);
  }

  // An empty Code column means OK must refuse the selected node. Otherwise Code and Title are what
  // the dialog must store.
  void choosing_rule_data() {
    QTest::addColumn<QString>("Selected");
    QTest::addColumn<QString>("Code");
    QTest::addColumn<QString>("Title");
    QTest::newRow("block refused") << "A00-B09" << "" << "";
    QTest::newRow("chapter refused") << "I" << "" << "";
    QTest::newRow("category") << "A01.0" << "A01.0" << "Fièvre typhoïde";
    QTest::newRow("starred title") << "A17.0" << "A17.0" << "Méningite tuberculeuse";
  }
  void choosing_rule() {
    QFETCH(QString, Selected);
    QFETCH(QString, Code);
    QFETCH(QString, Title);
    TFrmCIM10 F(nullptr);
    F.show();
    F.Open({Selected.toStdString(), ""});
    // NodeText checks that Open left the requested node selected.
    QCOMPARE(NodeText(F), Selected);
    const QStringList Shown = ShownBoxes([&] { QTest::mouseClick(F.btOK, Qt::LeftButton); });
    // A refusal leaves the dialog open and Rejected, so the user can pick a category.
    if (Code.isEmpty()) {
      QCOMPARE(Shown, QStringList{"Veuillez choisir une rubrique CIM10"});
      QCOMPARE(F.result(), int(QDialog::Rejected));
      QVERIFY(F.isVisible());
    } else {
      QCOMPARE(Shown, QStringList());
      QCOMPARE(F.result(), int(QDialog::Accepted));
      QCOMPARE(F.Code.Code, Code.toStdString());
      QCOMPARE(F.Code.Name, Title.toStdString());
    }
  }

  // A double click chooses a category, and expands a block it refuses.
  void double_click() {
    TFrmCIM10 F(nullptr);
    F.show();
    F.Open({"A15-A19", ""});
    QTreeWidgetItem* Block = Node(F.tvConcepts, "A15-A19");
    // The block is collapsed first, so finding it expanded afterwards proves the double click did
    // it. The signal is emitted directly instead of using a mouse double click.
    Block->setExpanded(false);
    F.tvConcepts->setCurrentItem(Block);
    emit F.tvConcepts->itemDoubleClicked(Block, 0);
    QVERIFY(Block->isExpanded());
    QCOMPARE(F.result(), int(QDialog::Rejected));
    // The same dialog is reopened on a category. Its double click accepts and stores code and
    // title.
    F.Open({"A00.9", ""});
    emit F.tvConcepts->itemDoubleClicked(F.tvConcepts->currentItem(), 0);
    QCOMPARE(F.result(), int(QDialog::Accepted));
    QCOMPARE(F.Code.Code, std::string("A00.9"));
    QCOMPARE(F.Code.Name, std::string("Choléra, sans précision"));
  }

  // Without a mouse: Right expands the node as it loads its children, Enter
  // in the tree is OK (a block refused with the message), Enter on a result link chooses it.
  void keyboard() {
    TFrmCIM10 F(nullptr);
    F.show();
    QVERIFY(QTest::qWaitForWindowExposed(&F));
    // A block is selected on opening, so Return in the tree acts as OK and is refused with the
    // message.
    F.Open({"A00-B09", ""});
    F.tvConcepts->setFocus();
    QCOMPARE(ShownBoxes([&] { QTest::keyClick(F.tvConcepts, Qt::Key_Return); }),
             QStringList{"Veuillez choisir une rubrique CIM10"});
    QVERIFY(F.isVisible());
    // From A00-B09: Down to A00, Down to A01, Right expands A01 and loads its children, then Down
    // to A01.0 and Down to A01.1.
    for (Qt::Key Key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down})
      QTest::keyClick(F.tvConcepts, Key);
    QCOMPARE(NodeText(F), QStringLiteral("A01.1"));
    QTest::keyClick(F.tvConcepts, Qt::Key_Return);
    QCOMPARE(F.result(), int(QDialog::Accepted));
    QCOMPARE(F.Code.Code, std::string("A01.1"));

    TFrmCIM10 G(nullptr);
    G.show();
    QVERIFY(QTest::qWaitForWindowExposed(&G));
    // The keyboard search: Return in the field searches, Tab in the results reaches the first
    // link, and Return chooses "Paratyphoïde A".
    G.edSearch->setText(QStringLiteral("paratyphoïde a"));
    QTest::keyClick(G.edSearch, Qt::Key_Return);
    G.wbResults->setFocus();
    QTest::keyClick(G.wbResults, Qt::Key_Tab);
    QTest::keyClick(G.wbResults, Qt::Key_Return);
    QCOMPARE(G.result(), int(QDialog::Accepted));
    QCOMPARE(G.Code.Code, std::string("A01.1"));
    QCOMPARE(G.Code.Name, std::string("Paratyphoïde A"));
  }

  // The multipart form read by Python's email parser; a click on a result
  // chooses it; a search without result says so in French.
  void search_and_click() {
    TFrmCIM10 F(nullptr);
    F.show();
    const size_t Since = Coding.Sim.LogSize();
    F.edSearch->setText(QStringLiteral("typhoïde"));
    QTest::keyClick(F.edSearch, Qt::Key_Return);
    // A search hides the tree and shows the results view. Nothing is chosen until a link is
    // clicked.
    QVERIFY(F.tvConcepts->isHidden());
    QCOMPARE(F.result(), int(QDialog::Rejected));
    // The search is one AdvancedSearch2 request with its fields in a fixed order. A Content-Type
    // header is prepended to the saved body, so the email parser can split the multipart parts.
    // Their payloads show that only the title and synonyms are searched.
    Coding.ExpectLog(Since, R"PY(
s = [e['icd10'] for e in entries if 'icd10' in e]
assert len(s) == 1 and s[0]['operation'] == 'AdvancedSearch2', s
assert s[0]['field_order'] == ['SearchText', 'Search_Title', 'Search_Synonym', 'Search_Definition',
                               'Search_Inclusion', 'Search_Exclusion'], s
assert s[0]['fields']['SearchText'] == 'typhoïde', s
body = saved([e for e in entries if 'icd10' in e][0])
head = ('Content-Type: %s\r\n\r\n' % s[0]['content_type']).encode()
m = email.message_from_bytes(head + body, policy=email.policy.HTTP)
assert [p.get_payload(decode=True).decode() for p in m.iter_parts()] == ['typhoïde', 'true', 'true', 'false', 'false', 'false']
)PY");
    QVERIFY(!F.wbResults->toPlainText().contains("display"));  // the style head is not text
    // The results must not begin with the text of the element the page's style hides, the "x" also
    // dropped in the hidden_elements case.
    QVERIFY(!F.wbResults->toPlainText().startsWith("x"));      // nor what the page's style hides
    // Links are numbered from 0 in page order. With entries A01, A01.0 and A01.1, StemIdHref(1) is
    // A01.0.
    CodingSim::ClickAnchor(F.wbResults, Q(StemIdHref(1)));  // A01, then A01.0, then A01.1
    QCOMPARE(F.result(), int(QDialog::Accepted));
    QCOMPARE(F.Code.Code, std::string("A01.0"));
    QCOMPARE(F.Code.Name, std::string("Fièvre typhoïde"));

    TFrmCIM10 G(nullptr);
    G.show();
    // "zzz" gets no result, and the view then says so in French instead of staying blank.
    G.edSearch->setText(QStringLiteral("zzz"));
    QTest::mouseClick(G.btSearch, Qt::LeftButton);
    QCOMPARE(G.wbResults->toPlainText().trimmed(), QStringLiteral("Aucun résultat trouvé"));
  }

  // An answer of 40 nested tables is laid out bounded, its entry still a link.
  void nested_tables_answer_is_bounded() {
    Coding.Variant("icd10", "nested_tables");
    TFrmCIM10 F(nullptr);
    F.show();
    F.edSearch->setText(QStringLiteral("typhoïde"));
    QTest::keyClick(F.edSearch, Qt::Key_Return);
    // An answer of 40 nested tables is cut to exactly Talven::HtmlMaxTableDepth levels. Its first
    // stemid entry, A01.0, is still link 0.
    QCOMPARE(TableDepth(F.wbResults->document()->rootFrame()), Talven::HtmlMaxTableDepth);
    CodingSim::ClickAnchor(F.wbResults, Q(StemIdHref(0)));
    QCOMPARE(F.result(), int(QDialog::Accepted));
    QCOMPARE(F.Code.Code, std::string("A01.0"));
  }

  void failures_are_shown_and_the_dialog_stays_data() {
    QTest::addColumn<QString>("Variant");
    // Searching false means the failure must come from the tree fetch made by Open. True means it
    // comes from the search.
    QTest::addColumn<bool>("Searching");
    QTest::newRow("tree, status 500") << "status_500" << false;
    QTest::newRow("tree, malformed JSON") << "malformed" << false;
    QTest::newRow("tree, slow") << "slow" << false;
    QTest::newRow("search, status 500") << "status_500" << true;
  }
  void failures_are_shown_and_the_dialog_stays() {
    QFETCH(QString, Variant);
    QFETCH(bool, Searching);
    TFrmCIM10 F(nullptr);
    F.show();
    // The variant is set after the dialog is built, so the first icd10 request made from then on
    // meets the failure.
    Coding.Variant("icd10", Variant.toStdString());
    const QStringList Shown = ShownBoxes([&] {
      if (Searching) {
        F.edSearch->setText(QStringLiteral("typhoïde"));
        QTest::mouseClick(F.btSearch, Qt::LeftButton);
      } else {
        F.Open({"A01.0", ""});
      }
    });
    // Exactly one message is shown for each kind of failure, and the dialog stays open and
    // unaccepted.
    QCOMPARE(Shown.size(), 1);
    QVERIFY(F.isVisible());
    QCOMPARE(F.result(), int(QDialog::Rejected));
  }

  void service_failures_in_words_data() {
    // The shared_ptr keeps each exception's dynamic type, so ServiceFailureText sees the socket,
    // closed-socket, SSL or plain runtime_error it was given. The numeric codes choose between the
    // wordings. A certificate failure appends the error's text, and any other exception's message
    // is shown as it is.
    QTest::addColumn<std::shared_ptr<std::exception>>("Failure");
    QTest::addColumn<QString>("Said");
    QTest::newRow("unknown host") << std::shared_ptr<std::exception>(
        std::make_shared<Vantrel::ESocketError>("getaddrinfo on host nulle-part.invalid", 11001))
                                  << "Le service est introuvable : vérifiez son adresse dans la configuration.";
    QTest::newRow("time-out") << std::shared_ptr<std::exception>(std::make_shared<Vantrel::ESocketError>("recv", 10060))
                              << "Le service ne répond pas : réessayez plus tard.";
    QTest::newRow("refused connection")
        << std::shared_ptr<std::exception>(std::make_shared<Vantrel::EClosedSocketError>("connect", 10061))
        << "Le service ne répond pas : réessayez plus tard.";
    QTest::newRow("untrusted certificate")
        << std::shared_ptr<std::exception>(std::make_shared<Vantrel::ESSLError>(-1, "certificate verify failed"))
        << "La connexion sécurisée au service a échoué : certificate verify failed";
    QTest::newRow("other") << std::shared_ptr<std::exception>(std::make_shared<std::runtime_error>("Réponse illisible"))
                           << "Réponse illisible";
  }
  void service_failures_in_words() {
    QFETCH(std::shared_ptr<std::exception>, Failure);
    // QTEST compares the result with this row's "Said" column.
    QTEST(ServiceFailureText(*Failure), "Said");
  }

  // A view of outside HTML fetches nothing.
  void the_results_load_no_resource() {
    TOfflineBrowser View(nullptr);
    // An image URL loads to an invalid QVariant, and openLinks is off, so the view neither fetches
    // nor follows anything.
    QVERIFY(!View.loadResource(QTextDocument::ImageResource, QUrl("https://127.0.0.1:1/x.png")).isValid());
    QVERIFY(!View.openLinks());
  }

  // Each element carrying exactly the data-stemid attribute, in any case and with any quoting,
  // gets a "#stemid-N" link numbered from 0 in document order. An anchor gets the href itself; any
  // other element has its content wrapped. The attribute text inside a value, a longer attribute
  // name, and an element never closed, unterminated or self-closed are all left unchanged.
  void stemid_links_data() {
    QTest::addColumn<QString>("Html");
    QTest::addColumn<QString>("Linked");
    QTest::newRow("anchor") << "<a class=\"elink\" data-stemid=\"A01.0\">A01.0 x</a>"
                            << "<a href=\"#stemid-0\" class=\"elink\" data-stemid=\"A01.0\">A01.0 x</a>";
    QTest::newRow("other element, upper case") << "<li DATA-STEMID='A'>A b</li><li data-stemid=B>B</LI>"
                                               << "<li DATA-STEMID='A'><a href=\"#stemid-0\">A b</a></li>"
                                                  "<li data-stemid=B><a href=\"#stemid-1\">B</a></LI>";
    QTest::newRow("upper-case anchor") << "<A data-stemid=1>x</A>" << "<A href=\"#stemid-0\" data-stemid=1>x</A>";
    QTest::newRow("dashed tag name") << "<a-b data-stemid=1>x</a-b>"
                                     << "<a-b data-stemid=1><a href=\"#stemid-0\">x</a></a-b>";
    QTest::newRow("in a value only") << "<a title=\" data-stemid\">x</a>" << "<a title=\" data-stemid\">x</a>";
    QTest::newRow("longer name") << "<a data-stemids=1>x</a>" << "<a data-stemids=1>x</a>";
    // An inner entry gets its own link, and the outer entry's link ends before the nested list. A
    // plain list with no stemid stays inside the outer link.
    QTest::newRow("entry in an entry")
        << "<li data-stemid=A>A a<ul> <li data-stemid=B>B b</li></ul> c</li>"
        << "<li data-stemid=A><a href=\"#stemid-0\">A a</a><ul> <li data-stemid=B><a href=\"#stemid-1\">B b</a></li>"
           "</ul> c</li>";
    QTest::newRow("plain list in an entry") << "<li data-stemid=A>A<ul><li>x</li></ul>y</li>"
                                            << "<li data-stemid=A><a href=\"#stemid-0\">A<ul><li>x</li></ul>y</a></li>";
    QTest::newRow("never closed") << "<li data-stemid=1>x" << "<li data-stemid=1>x";
    QTest::newRow("unterminated tag") << "<a data-stemid=\"1>x" << "<a data-stemid=\"1>x";
    QTest::newRow("self-closed") << "<br data-stemid=1/>" << "<br data-stemid=1/>";
  }
  void stemid_links() {
    QFETCH(QString, Html);
    QFETCH(QString, Linked);
    QCOMPARE(Q(LinkStemIds(Html.toStdString())), Linked);
  }

  // What the service's page hides by its style goes, nested elements and all.
  void hidden_elements_data() {
    QTest::addColumn<QString>("Html");
    QTest::addColumn<QString>("Shown");
    QTest::newRow("stand-in's page") << "<div class=\"tableWrapper\">x</div><ul><li>A</li></ul>"
                                     << "<ul><li>A</li></ul>";
    QTest::newRow("nested, upper case, one class of two")
        << "a<DIV id=1 class='big searchresultwaitimg'><div>w<img src=w.gif/></div>t</Div>b"
        << "ab";
    QTest::newRow("unquoted, then another") << "<span class=tableWrapper>x</span><p class=\"tableWrapper\">y</p>z"
                                            << "z";
    // Only whole class names match, a class inside another attribute is ignored, and malformed or
    // self-closed markup stays as it is.
    QTest::newRow("a longer class") << "<div class=\"tableWrappers\">x</div>" << "<div class=\"tableWrappers\">x</div>";
    QTest::newRow("in another attribute") << "<div title=\" class=tableWrapper\">x</div>"
                                          << "<div title=\" class=tableWrapper\">x</div>";
    QTest::newRow("never closed") << "<div class=tableWrapper>x<div>y</div>" << "<div class=tableWrapper>x<div>y</div>";
    QTest::newRow("self-closed") << "<img class=searchresultwaitimg/>z" << "<img class=searchresultwaitimg/>z";
    QTest::newRow("unterminated tag") << "<div class=\"tableWrapper>x" << "<div class=\"tableWrapper>x";
  }
  void hidden_elements() {
    QFETCH(QString, Html);
    QFETCH(QString, Shown);
    QCOMPARE(Q(DropHiddenElements(Html.toStdString(), {"tableWrapper", "searchresultwaitimg"})), Shown);
  }

 private:
  // Returns the first space-separated word of the current item's text, which is its code, or an
  // empty string when nothing is selected.
  static QString NodeText(const TFrmCIM10& F) {
    const QTreeWidgetItem* Current = F.tvConcepts->currentItem();
    return Current ? Current->text(0).section(' ', 0, 0) : QString();
  }
  static QString Q(const std::string& S) { return QString::fromStdString(S); }
};

// QTEST_MAIN runs every private slot in turn. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_MAIN(TUFrmCIM10Ui)
#include "UFrmCIM10.ui.moc"
