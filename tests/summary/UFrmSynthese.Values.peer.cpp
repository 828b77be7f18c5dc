// The maker's value lists through the simulator's stand-in: lists loaded
// and selected, a new value posted back once (its JSON read by Python, with
// no content type), and every bad answer giving an empty list without a
// word to the user.
#include <QComboBox>
#include <QtTest>

#include "CodingSim.h"
#include "UFrmSynthese.Values.h"

using namespace Carvelin;
using Vantrel::TSystemValue;

// Each private slot runs as one Qt Test case against the simulator held in Coding; data slots feed
// the rows of the slot of the same name without the suffix.
class TValuesPeer : public QObject {
  Q_OBJECT

  CodingSim::TCodingSim Coding;

  // Gathers the combo's texts in order so a whole list can be checked with one QCOMPARE.
  static QStringList Items(const QComboBox& Combo) {
    QStringList Out;
    for (int I = 0; I < Combo.count(); ++I) Out << Combo.itemText(I);
    return Out;
  }

 private slots:
  // A simulator that failed to start converts to false, and its Ready text becomes the failure
  // message before any case runs.
  void initTestCase() { QVERIFY2(bool(Coding.Sim), Coding.Sim.Ready.c_str()); }

  void lists_load_with_and_without_the_empty_element() {
    QComboBox Status, Allergens;
    std::vector<TSystemValue> StatusValues, AllergenValues;
    // The last argument true puts "(vide)" first; Allergens, loaded with false, has none.
    LoadSystemValues(&Status, StatusValues, "snostatus", true);
    LoadSystemValues(&Allergens, AllergenValues, "allsno&type=E", false);
    QCOMPARE(Items(Status), QStringList({"(vide)", "Actif (F-01000)", "Résolu (F-02000)"}));
    QCOMPARE(Items(Allergens), QStringList({"Latex (F-D1301)", "Pollen de graminées (F-D1302)"}));
    // Values holds only the real entries here, two for two items, so it stays index-aligned with
    // the combo.
    QCOMPARE(AllergenValues.size(), size_t(2));
  }

  void select_searches_from_the_end_and_appends_once_data() {
    QTest::addColumn<QString>("Code");
    QTest::addColumn<bool>("WithEmpty");
    QTest::addColumn<int>("Selected");
    QTest::addColumn<bool>("Added");
    QTest::addColumn<int>("Count");
    // The list holds A01.0 twice: the last one is chosen.
    QTest::newRow("known code") << "A01.0" << false << 2 << false << 3;
    QTest::newRow("new code") << "Z99.9" << false << 3 << true << 4;
    // The list reads (vide), A01.0, I10, A01.0; an empty code picks index 0, the empty element,
    // without appending.
    QTest::newRow("no code, (vide) first") << "" << true << 0 << false << 4;  // (vide) A01.0 I10 A01.0
    // Without "(vide)" an empty code matches nothing and nothing is appended, leaving the combo
    // with no current index.
    QTest::newRow("no code, no (vide)") << "" << false << -1 << false << 3;
  }
  void select_searches_from_the_end_and_appends_once() {
    QFETCH(QString, Code);
    QFETCH(bool, WithEmpty);
    QFETCH(int, Selected);
    QFETCH(bool, Added);
    QFETCH(int, Count);
    QComboBox Combo;
    std::vector<TSystemValue> Values;
    // Appending A01.0 to both Values and the combo gives a duplicate code while keeping their
    // counts equal, which the asserts below rely on.
    LoadSystemValues(&Combo, Values, "patho", WithEmpty);
    Values.push_back({"A01.0", "Fièvre typhoïde"});
    Combo.addItem(QStringLiteral("Fièvre typhoïde (A01.0)"));
    const TSystemValue Value{Code.toStdString(), "Choisi"};
    QCOMPARE(SelectSystemValue(&Combo, Values, Value), Added);
    QCOMPARE(Combo.currentIndex(), Selected);
    QCOMPARE(int(Values.size()), Count);
    QCOMPARE(Combo.count(), int(Values.size()));
    // A second time the value is found: nothing more is appended.
    QVERIFY(!SelectSystemValue(&Combo, Values, Value));
    QCOMPARE(Combo.count(), int(Values.size()));
  }

  void a_posted_value_is_sent_as_json_and_listed_afterwards() {
    // Only log entries after this position are checked, so earlier cases' requests do not count.
    const size_t Since = Coding.Sim.Log().size();
    PostSystemValue("add_clinic", {"R21", "Éruption cutanée \"aiguë\""});
    // The Python asserts require exactly one valuelists POST whose parsed JSON keeps the quotes
    // and accents intact.
    Coding.ExpectLog(Since, R"PY(
v = [e['valuelists'] for e in entries if 'valuelists' in e]
assert len(v) == 1 and v[0]['method'] == 'POST' and v[0]['list'] == 'add_clinic', v
assert v[0]['json'] == {'Code': 'R21', 'Name': 'Éruption cutanée "aiguë"'}, v
assert v[0]['content_type'] == '', v
)PY");
    QComboBox Combo;
    std::vector<TSystemValue> Values;
    LoadSystemValues(&Combo, Values, "clinic", false);
    // The value posted above now comes back as the last entry of the clinic list.
    QCOMPARE(Values.back().Code, std::string("R21"));
    QCOMPARE(Values.back().Name, std::string("Éruption cutanée \"aiguë\""));
    Coding.Sim.Reset();
  }

  void bad_answers_give_empty_lists_data() {
    QTest::addColumn<QString>("Variant");
    // Each row names a misbehaviour of the simulated valuelists endpoint; the row with no variant
    // asks for an unknown list instead.
    for (const char* V : {"not_json", "object", "not_records", "html_200", "status_500", "slow"}) QTest::newRow(V) << QString::fromLatin1(V);
    QTest::newRow("unknown list (404)") << QString();
  }
  void bad_answers_give_empty_lists() {
    QFETCH(QString, Variant);
    if (!Variant.isEmpty()) Coding.Variant("valuelists", Variant.toStdString());
    const size_t Since = Coding.Sim.LogSize();
    QComboBox Combo;
    std::vector<TSystemValue> Values;
    LoadSystemValues(&Combo, Values, Variant.isEmpty() ? "nothing" : "snostatus", true);
    // On every failure only the empty element is left, and Values holds one entry for it.
    QCOMPARE(Items(Combo), QStringList({"(vide)"}));
    QCOMPARE(Values.size(), size_t(1));
    // Logged before a later test counts the log: a slow answer's request once
    // the client gave up.
    QVERIFY(!Coding.Sim.WaitForLog(1, Since).empty());
    // Clearing the rules keeps this row's variant from reaching the next row or case.
    Coding.Sim.SetRules("[]");
  }

  void without_a_maker_nothing_is_asked() {
    Talven::THostsConfig Hosts = Talven::HostsConfig();
    // The maker host is emptied, and its old value is kept to be put back at the end.
    const std::string Maker = std::exchange(Hosts.Maker, std::string());
    Talven::SetHostsConfig(Hosts);
    const size_t Since = Coding.Sim.Log().size();
    QComboBox Combo;
    std::vector<TSystemValue> Values;
    LoadSystemValues(&Combo, Values, "patho", false);
    PostSystemValue("add_pathos", {"I10", "Hypertension"});
    QCOMPARE(Combo.count(), 0);
    // An unchanged log length shows that neither the load nor the post reached the simulator.
    QCOMPARE(Coding.Sim.Log().size(), Since);
    Hosts.Maker = Maker;
    Talven::SetHostsConfig(Hosts);
  }

  void the_http_helpers_answer_the_body_only_on_200() {
    const std::string Maker = Talven::HostsConfig().Maker;
    QVERIFY(SafeHTTPGet(Maker + "/dmp/dmp_api.php?req=patho").starts_with("[{\"Code\": \"A01.0\""));
    // An unknown list and a malformed posted body both give an empty string rather than an error
    // body.
    QCOMPARE(SafeHTTPGet(Maker + "/dmp/dmp_api.php?req=nothing"), std::string());
    QCOMPARE(SafeHTTPPost(Maker + "/dmp/dmp_api.php?req=add_pathos", "{"), std::string());
    // A refused connection on port 1 also gives an empty string.
    QCOMPARE(SafeHTTPGet("https://127.0.0.1:1/closed"), std::string());
  }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TValuesPeer)
#include "UFrmSynthese.Values.peer.moc"
