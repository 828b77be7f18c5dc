/*
 * Unit tests for TClinicalDocument and its helpers, run with a fixed clock so that the generation
 * comment in each page is reproducible. Fixtures are rendered and compared with golden header and
 * body pages, while small documents built by Doc and NonXML each exercise one header block or one
 * body kind. Other tests check the decoding on demand of media and non-XML bodies, both from a
 * borrowed text and from a shared one, and across several threads. The rest check the bounds
 * placed on field size, page size, element count, table depth and nesting depth, and that markup
 * taken from the document comes out only as escaped text.
 */
#include "Talven.Carvelin.ClinicalDocuments.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Talven.Carvelin.HtmlBounds.h"
#include "TestSupport.h"
#include "Vantrel.UTF8.Utils.h"
#include "Vantrel.XML.Tree.h"

using namespace Talven;

namespace {

// 5 March 2024 14:30:00, local time.
Vantrel::TDateTime FixedClock() {
  // T starts at 0, so the function still returns a defined value if the encoding fails.
  Vantrel::TDateTime T = 0;
  Vantrel::TryEncodeDateTime({2024, 3, 5, 14, 30, 0, 0}, T);
  return T;
}

// The injected clock fixes the generation comment at 05/03/2024 14:30:00, which the golden pages
// and the last test depend on.
TClinicalDocument Render(std::string_view XML) {
  TClinicalDocument D(FixedClock);
  D.Parse(XML);
  return D;
}

// A document whose element content is Inner.
std::string Doc(std::string_view Inner) {
  // Content is placed inside a ClinicalDocument root in the HL7 v3 default namespace, with an XML
  // declaration before it.
  return "<?xml version=\"1.0\"?><ClinicalDocument xmlns=\"urn:hl7-org:v3\">" + std::string(Inner) +
         "</ClinicalDocument>";
}

// Bytes are always Base64-encoded, while Representation is written as given, so a "TXT"
// representation can carry Base64 text.
std::string NonXML(std::string_view MediaType, std::string_view Representation, std::string_view Bytes) {
  return Doc("<title>T</title><component><nonXMLBody><text mediaType=\"" + std::string(MediaType) +
             "\" representation=\"" + std::string(Representation) + "\">" + Vantrel::Base64Encode(Bytes) +
             "</text></nonXMLBody></component>");
}

// The search resumes at P + 1, so overlapping matches count: Count("aaa", "aa") is 2.
size_t Count(std::string_view S, std::string_view What) {
  size_t N = 0;
  for (size_t P = S.find(What); P != std::string_view::npos; P = S.find(What, P + 1)) ++N;
  return N;
}

}  // namespace

TEST(ClinicalDocuments, hl7_dates_read_as_french_text) {
  const struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"2024011", ""},
      {"20241231", "31 Décembre 2024"},
      {"20240305", "5 Mars 2024"},
      {"20240801", "1  Août 2024"},
      {"20241001", "1 Octobre 2024"},
      {"20240001", "1 2024"},  // no month name
      {"20241301", "1 2024"},
      {"202412311015", "31 Décembre 2024, 10:15"},
      {"20241231101530", "31 Décembre 2024, 10:15:30"},
      {"20240305143000+0100", "5 Mars 2024, 14:30:00 +0100"},
      {"20240305143000-0500", "5 Mars 2024, 14:30:00"},  // a '-' offset is not shown
      {"202403051430+0100", "5 Mars 2024, 14:30 +0100"},
      {"202403051430+01", "5 Mars 2024, 14:30"},  // offset cut short
  };
  // In these cases, seven digits give an empty string, months 00 and 13 leave the month name out,
  // and an offset is shown only when it is '+' followed by four digits.
  for (const auto& C : Cases) EXPECT_EQ(FormatHL7DateFR(C.In), C.Out) << C.In;
}

TEST(ClinicalDocuments, code_labels_come_from_tables_with_default_or_marker) {
  // Lookup is case-sensitive. A code missing from its table gives the default when one is supplied
  // ("U" gives "Inconnu") and the {$code=...} marker when the default is empty.
  EXPECT_EQ(CodeLabel("tel", CodeTableTelecomUse, ""), "Tel");
  EXPECT_EQ(CodeLabel("PUB", CodeTableTelecomUse, ""), "Bureau standard");
  EXPECT_EQ(CodeLabel("F", CodeTableSex, "Inconnu"), "Féminin");
  EXPECT_EQ(CodeLabel("U", CodeTableSex, "Inconnu"), "Inconnu");
  EXPECT_EQ(CodeLabel("sip", CodeTableTelecomUse, ""), "{$code=sip}");
  EXPECT_EQ(CodeLabel("", CodeTableTelecomUse, ""), "{$code=}");
  EXPECT_EQ(CodeLabel("Tel", CodeTableTelecomUse, ""), "{$code=Tel}");  // case-sensitive
  EXPECT_EQ(CodeLabel("SIGOTHR", CodeTableRelationship, ""), "Autre relation");
  EXPECT_EQ(CodeLabel("PROV", CodeTableParticipantClass, ""), "PS");
  EXPECT_EQ(CodeLabel("CON", CodeTableInformantRole, ""), "informateur");
}

// Golden pages for documents that use every header block and every
// narrative element (the generation time comes from the fixed clock).
TEST(ClinicalDocuments, fixtures_render_as_their_golden_pages) {
  // The header fixture has a plain-text body: it is decoded as UTF-8, has no media and carries
  // version 3.
  const TClinicalDocument H = Render(TestSupport::ReadFile(TestSupport::Fixture("cda/header.xml")));
  EXPECT_EQ(H.HtmlStream, TestSupport::ReadFile(TestSupport::Fixture("cda/header.html")));
  EXPECT_EQ(H.Version, 3);
  EXPECT_EQ(H.mimeType, "text/plain");
  EXPECT_EQ(H.NonXMLBody.Bytes(), "Résultat : normal\n");
  EXPECT_TRUE(H.TextIsUTF8);
  EXPECT_TRUE(H.MediaList.Items().empty());

  // The narrative fixture keeps only MM1: MM2 is not Base64 and MM3 is empty, so both are dropped,
  // and "mm1" misses because media names are compared case-sensitively.
  const TClinicalDocument N = Render(TestSupport::ReadFile(TestSupport::Fixture("cda/narrative.xml")));
  EXPECT_EQ(N.HtmlStream, TestSupport::ReadFile(TestSupport::Fixture("cda/narrative.html")));
  EXPECT_EQ(N.NonXMLBody.Bytes(), TestSupport::ReadFile(TestSupport::Fixture("cda/narrative.body.html")));
  EXPECT_EQ(N.mimeType, "text/html");
  EXPECT_EQ(N.Version, 1);  // "abc" counts as absent
  ASSERT_EQ(N.MediaList.Items().size(), 1u);
  const TMedia* M = N.MediaList.GetMedia("MM1");
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(M->FMimeType, "image/png");
  EXPECT_EQ(M->Data.Bytes(), std::string("\x89PNG\r\n\x1a\nimg", 11));
  EXPECT_EQ(N.MediaList.GetMedia("mm1"), nullptr);
  EXPECT_EQ(N.MediaList.GetMedia("MM2"), nullptr);  // not Base64
  EXPECT_EQ(N.MediaList.GetMedia("MM3"), nullptr);  // empty
}

// Media and a non-XML body are decoded when read. A document rendered from a
// borrowed text keeps its own copy of what it decodes later; one rendered
// from a shared text reads that text and gives the same results.
TEST(ClinicalDocuments, media_and_bodies_decode_on_request_from_a_copied_or_shared_text) {
  // The second round uses 5000 random bytes behind a PDF header, so the decoded body is large and
  // cannot be mistaken for text.
  const std::string Pdf = "%PDF-1.4 " + TestSupport::RandomBytes(5000, 3);
  for (const std::string& XML : {TestSupport::ReadFile(TestSupport::Fixture("cda/narrative.xml")),
                                 NonXML("application/pdf", "B64", Pdf)}) {
    // The lambda hands its document out by value, so the shared text has to stay reachable through
    // the moved object.
    TClinicalDocument Shared = [&] {
      TClinicalDocument D(FixedClock);
      D.Parse(std::make_shared<const std::string>(XML));
      return D;
    }();
    TClinicalDocument Copied(FixedClock);
    {
      // The borrowed text is overwritten and then freed right after Parse; any later read of it
      // would decode 'A's and differ from Shared.
      auto Borrowed = std::make_unique<std::string>(XML);
      Copied.Parse(*Borrowed);
      std::fill(Borrowed->begin(), Borrowed->end(), 'A');  // then freed: nothing may read it
    }
    for (const TClinicalDocument* D : {&Shared, &Copied}) {
      // Each document must give the same page and the same media count as a fresh render of the
      // same text.
      EXPECT_EQ(D->HtmlStream, Render(XML).HtmlStream);
      ASSERT_EQ(D->MediaList.Items().size(), Render(XML).MediaList.Items().size());
    }
    EXPECT_EQ(Shared.NonXMLBody.Bytes(), Copied.NonXMLBody.Bytes());
    // size() must agree with the length of the decoded bytes.
    EXPECT_EQ(Shared.NonXMLBody.size(), Shared.NonXMLBody.Bytes().size());
    for (size_t I = 0; I < Shared.MediaList.Items().size(); ++I)
      EXPECT_EQ(Shared.MediaList.Items()[I].Data.Bytes(), Copied.MediaList.Items()[I].Data.Bytes());
  }
  TClinicalDocument D(FixedClock);
  D.Parse(std::make_shared<const std::string>(NonXML("application/pdf", "B64", Pdf)));
  EXPECT_EQ(D.NonXMLBody.Bytes(), Pdf);
  // The 5009-byte PDF is shown as "5 Ko" in the header line.
  EXPECT_NE(D.HtmlStream.find("Document au format PDF (5 Ko)"), std::string::npos);
}

// The first reads may come from several threads: one decoding, one copy of the bytes.
TEST(ClinicalDocuments, first_reads_from_several_threads_share_one_decoding) {
  const std::string Bytes = TestSupport::RandomBytes(100000, 4);
  TClinicalDocument D(FixedClock);
  D.Parse(std::make_shared<const std::string>(NonXML("application/pdf", "B64", Bytes)));
  // The copy is taken before any read, so the first decoding may be started through either object.
  const TContent Copy = D.NonXMLBody;
  std::vector<std::string_view> Seen(8);
  std::vector<std::thread> Readers;
  for (size_t I = 0; I < Seen.size(); ++I)
    Readers.emplace_back([&, I] { Seen[I] = (I % 2 ? Copy : D.NonXMLBody).Bytes(); });
  for (std::thread& T : Readers) T.join();
  for (std::string_view S : Seen) {
    // Every view points at the same buffer: one decoding, shared by the original and its copy.
    EXPECT_EQ(S.data(), Seen[0].data());
    EXPECT_EQ(S, Bytes);
  }
}

TEST(ClinicalDocuments, version_number_is_one_unless_a_positive_integer) {
  const struct {
    const char* Element;
    int Version;
  } Cases[] = {
      {"", 1},
      {"<versionNumber value=\"2\"/>", 2},
      {"<versionNumber value=\"0\"/>", 1},
      {"<versionNumber value=\"-3\"/>", 1},
      {"<versionNumber value=\"abc\"/>", 1},
      {"<versionNumber value=\"2.5\"/>", 1},
      {"<versionNumber value=\"99999999999\"/>", 1},
      {"<versionNumber/>", 1},
  };
  // Only a positive integer that fits is kept; zero, negative, decimal, non-numeric, overflowing
  // and missing values all give 1.
  for (const auto& C : Cases) EXPECT_EQ(Render(Doc(C.Element)).Version, C.Version) << C.Element;
}

// In these cases, an unknown confidentiality code drops the whole row, a telecom without a scheme
// leaves only the line break, and an addr with a nullFlavor gives an empty cell.
TEST(ClinicalDocuments, header_blocks_follow_the_document) {
  const struct {
    const char* Inner;
    const char* Expected;  // a piece of the header page
    bool Present;
  } Cases[] = {
      {"<confidentialityCode code=\"N\"/>", "<tr><th>Niveau de confidentialité</th><td>Normal</td></tr>", true},
      {"<confidentialityCode code=\"V\"/>", "<td>Très restreint</td>", true},
      {"<confidentialityCode code=\"NN\"/>", "Niveau de confidentialité", false},
      {"<custodian><assignedCustodian><representedCustodianOrganization><telecom value=\"tel:0102030405\"/>"
       "</representedCustodianOrganization></assignedCustodian></custodian>",
       "<td>adresse non renseignée<br>Tel: 0102030405</td>", true},
      {"<custodian><assignedCustodian><representedCustodianOrganization><telecom value=\"sip:x\"/>"
       "</representedCustodianOrganization></assignedCustodian></custodian>",
       "{$code=sip}: x</td>", true},
      {"<custodian><assignedCustodian><representedCustodianOrganization><telecom value=\"0102\"/>"
       "</representedCustodianOrganization></assignedCustodian></custodian>",
       "<td>adresse non renseignée<br></td>", true},
      {"<custodian><assignedCustodian><representedCustodianOrganization><addr nullFlavor=\"UNK\"/>"
       "</representedCustodianOrganization></assignedCustodian></custodian>",
       "<tr><th>Coordonnées</th><td><br></td></tr>", true},
      {"<recordTarget><patientRole><id root=\"1.2.250.1.213.1.4.2\" extension=\"X\"/></patientRole></recordTarget>",
       "<td>adresse non renseignée<br>Coordonnées téléphoniques non renseignées<br></td><th class=\"h2\">"
       "Identifiant(s)</th><td>INS-C : <strong>X</strong> [1.2.250.1.213.1.4.2]</td>",
       true},
      {"<recordTarget><patientRole><patient><administrativeGenderCode code=\"UN\"/></patient></patientRole>"
       "</recordTarget>",
       "Sexe</th><td><strong>Inconnu</strong>", true},
      {"<inFulfillmentOf><order><id extension=\"X\"/></order></inFulfillmentOf>", "Références prescriptions", false},
      {"<legalAuthenticator><signatureCode code=\"SS\"/><time value=\"20240101\"/></legalAuthenticator>",
       "<br> le 1 Janvier 2024</td>", true},
      // Family names never run together: the used name (CL) has its caption,
      // a name part without a known qualifier is set apart by a space.
      {"<recordTarget><patientRole><patient><name><family qualifier=\"BR\">DURAND</family>"
       "<family qualifier=\"CL\">MARTIN-DURAND</family><given>Zoé</given></name></patient></patientRole>"
       "</recordTarget>",
       "Prénom : <strong>Zoé</strong>; Nom de famille : <strong>DURAND</strong>; Nom utilisé : "
       "<strong>MARTIN-DURAND</strong></td>",
       true},
      {"<recordTarget><patientRole><patient><name><given>Zoé</given><family>DURAND</family>"
       "<family qualifier=\"XX\">MARTIN</family></name></patient></patientRole></recordTarget>",
       "Prénom : <strong>Zoé</strong> <strong>DURAND</strong> <strong>MARTIN</strong></td>", true},
      {"<author><assignedAuthor><assignedPerson><name><given>Jean</given><family qualifier=\"BR\">TEST</family>"
       "<family qualifier=\"CL\">TEST-DUPONT</family></name></assignedPerson></assignedAuthor></author>",
       "<strong>Jean</strong>; Nom de famille :  <strong>TEST</strong>; Nom utilisé :  <strong>TEST-DUPONT</strong>",
       true},
  };
  for (const auto& C : Cases) {
    // Each case is rendered on its own; Present false asserts that the piece is absent.
    const std::string Html = Render(Doc(C.Inner)).HtmlStream;
    EXPECT_EQ(Html.find(C.Expected) != std::string::npos, C.Present) << C.Inner << "\n" << Html;
  }
}

TEST(ClinicalDocuments, document_without_record_target_keeps_the_other_tables) {
  const std::string Html = Render(Doc("<title>T</title>")).HtmlStream;
  EXPECT_EQ(Html.find("Patient"), std::string::npos);
  // identification, acts, author, encounter, legal authenticator, custodian
  EXPECT_EQ(Count(Html, "<table class=\"header\">"), 6u);
  EXPECT_EQ(Count(Html, "</table>"), 6u);
  EXPECT_NE(Html.find("<tr><th>Signataire légal</th>"), std::string::npos);
  EXPECT_NE(Html.find("<tr><th>Structure productrice</th><td></td></tr>"), std::string::npos);
}

// The line in the header page names the body kind and its size in octets; a line rule comes before
// it except for plain ASCII text.
TEST(ClinicalDocuments, non_xml_bodies_decode_with_their_line) {
  const std::string Jpeg("\xFF\xD8\xFF\xE0 jpeg", 8);
  const struct {
    std::string XML;
    const char* MimeType;
    std::string Body;
    const char* Line;
    bool UTF8;
  } Cases[] = {
      {NonXML("image/jpeg", "B64", Jpeg), "image/jpeg", Jpeg, "<hr>\n<a href=\"#\">Image JPEG (8 octets)</a><br>\n",
       false},
      {NonXML("image/jpeg", "B64", "été"), "text/plain", "été",
       "<hr>\n<a href=\"#\">Fichier texte (5 octets)</a><br>\n", true},
      {NonXML("text/plain", "B64", "plain ascii"), "text/plain", "plain ascii",
       "<a href=\"#\">Fichier texte (11 octets)</a><br>\n", false},
      {NonXML("application/pdf", "B64", "%PDF-1.4"), "application/pdf", "%PDF-1.4",
       "<hr>\n<a href=\"#\">Document au format PDF (8 octets)</a>\n", false},
      {NonXML("text/rtf", "B64", "{\\rtf1}"), "text/rtf", "{\\rtf1}", "<hr>\ntext/rtf (7 octets)\n", false},
      {NonXML("application/pdf", "TXT", "%PDF"), "application/pdf", "", "<hr>\n<hr>\n</body>", false},
      // The type reaches HTTP headers: no control character; shown escaped.
      {NonXML("a/&lt;b&gt;&#13;&#10;X-Injected: 1", "B64", "x"), "a/<b>X-Injected: 1", "x",
       "<hr>\na/&lt;b&gt;X-Injected: 1 (1 octets)\n", false},
  };
  for (const auto& C : Cases) {
    const TClinicalDocument D = Render(C.XML);
    EXPECT_EQ(D.mimeType, C.MimeType) << C.XML;
    EXPECT_EQ(D.NonXMLBody.Bytes(), C.Body) << C.XML;
    EXPECT_EQ(D.TextIsUTF8, C.UTF8) << C.XML;
    EXPECT_NE(D.HtmlStream.find(C.Line), std::string::npos) << D.HtmlStream;
    // Whatever the body kind, the header page closes with a rule followed by </body> and </html>.
    EXPECT_TRUE(D.HtmlStream.ends_with("<hr>\n</body>\n</html>\n"));
  }
}

TEST(ClinicalDocuments, html_media_types_read_without_case_or_parameters) {
  // Matching ignores case, surrounding spaces and parameters, and accepts XHTML; "text/htmlx" and
  // an HTML type that only appears inside a parameter do not match.
  for (const char* Type : {"text/html", "TEXT/HTML", "text/html; charset=UTF-8", " text/html ;x", "application/xhtml+xml"})
    EXPECT_TRUE(IsHtmlMediaType(Type)) << Type;
  for (const char* Type : {"", "text/plain", "text/htmlx", "text/xml", "image/svg+xml", "text/rtf; x=text/html"})
    EXPECT_FALSE(IsHtmlMediaType(Type)) << Type;
  // The one shown by the document view is a page of its own, not the bytes received.
  const TClinicalDocument D = Render(NonXML("Text/HTML", "B64", "<p onclick=\"x()\">a<script>b</script></p>"));
  EXPECT_EQ(D.mimeType, "Text/HTML");
  EXPECT_TRUE(D.NonXMLBody.Bytes().starts_with("<!DOCTYPE HTML SYSTEM>\n")) << D.NonXMLBody.Bytes();
  // The onclick attribute and the script element with its text are gone, and the heading comes
  // from the document title T.
  EXPECT_NE(D.NonXMLBody.Bytes().find("<h1>T</h1>\n<p>a</p>\n</body>\n</html>\n"), std::string::npos) << D.NonXMLBody.Bytes();
  EXPECT_NE(D.HtmlStream.find("<hr>\nText/HTML (40 octets)\n"), std::string::npos) << D.HtmlStream;
}

TEST(ClinicalDocuments, sections_without_template_get_no_contents) {
  const TClinicalDocument D = Render(
      Doc("<component><structuredBody><component><section><title>A</title><text>x</text></section></component>"
          "</structuredBody></component>"));
  // With no template, there is no table of contents, and the heading anchor has an empty name
  // while still linking back to #toc.
  EXPECT_EQ(D.NonXMLBody.Bytes().find("Table des matières"), std::string::npos);
  EXPECT_NE(D.NonXMLBody.Bytes().find("<h3><a name=\"\" href=\"#toc\">A</a></h3>\n<div>x</div></body>"), std::string::npos);
}

TEST(ClinicalDocuments, malformed_documents_raise_the_reader_errors) {
  TClinicalDocument D(FixedClock);
  // An unclosed element, a text that is not XML and a malformed character reference each raise the
  // reader's own exception type.
  EXPECT_THROW(D.Parse("<ClinicalDocument><title>x</ClinicalDocument>"), Vantrel::EXMLError);
  EXPECT_THROW(D.Parse("not xml"), Vantrel::EXMLNotXMLError);
  EXPECT_THROW(D.Parse(Doc("<title>&#1a;</title>")), std::runtime_error);
}

// An empty text or other XML is no clinical document: both pages say so.
TEST(ClinicalDocuments, text_without_clinical_document_says_so) {
  // An empty text, a foreign root and an HTML document all give version 1, mimeType text/html and
  // the same notice in both pages.
  for (const char* XML : {"", "<foo/>", "<?xml version=\"1.0\"?><html><body>x</body></html>"}) {
    SCOPED_TRACE(XML);
    const TClinicalDocument D = Render(XML);
    EXPECT_EQ(D.Version, 1);
    EXPECT_EQ(D.mimeType, "text/html");
    for (std::string_view Page : {std::string_view(D.HtmlStream), D.NonXMLBody.Bytes()}) {
      EXPECT_NE(Page.find("<p><strong>Ce document n'a pas pu être lu comme un document médical structuré "
                          "(CDA).</strong></p>"),
                std::string_view::npos)
          << Page;
      EXPECT_TRUE(Page.ends_with("</body>\n</html>\n"));
    }
  }
}

// A field is no megabytes: each value of the header is cut whole characters
// and references first, and the page as a whole is bounded.
TEST(ClinicalDocuments, header_fields_and_page_are_bounded) {
  std::string Family;
  while (Family.size() < (size_t(20) << 20)) Family += "DUPONT-É &amp; ";
  const TClinicalDocument D = Render(Doc("<title>T</title><recordTarget><patientRole><patient><name>"
                                         "<given>Marie</given><family qualifier=\"BR\">" + Family +
                                         "</family></name></patient></patientRole></recordTarget>"
                                         "<custodian><assignedCustodian><representedCustodianOrganization><name>" +
                                         Family + "</name></representedCustodianOrganization></assignedCustodian>"
                                         "</custodian>"));
  // Two 20 MiB fields still give a header page under 32 KiB that remains valid UTF-8.
  EXPECT_LT(D.HtmlStream.size(), size_t(32) << 10);
  EXPECT_TRUE(Vantrel::IsValidUTF8(D.HtmlStream));
  // Each long field appears once and is cut once with an ellipsis: the patient name just before
  // </strong> and the custodian name just before <br>.
  EXPECT_EQ(Count(D.HtmlStream, "<strong>DUPONT-É &amp; DUPONT"), size_t(1));  // the name, decoded
  EXPECT_EQ(Count(D.HtmlStream, "…</strong>"), size_t(1));
  EXPECT_EQ(Count(D.HtmlStream, "<td>DUPONT-É &amp; DUPONT"), size_t(1));  // the custodian's, raw
  EXPECT_EQ(Count(D.HtmlStream, "…<br>"), size_t(1));
  // Every '&' in the page must start a whole "&amp;", which shows the cut never splits a
  // reference.
  EXPECT_EQ(Count(D.HtmlStream, "&"), Count(D.HtmlStream, "&amp;"));  // no reference cut in two
  std::string Participants;
  // 20000 participants: the row count stays within HtmlMaxElements and the page within HtmlMaxSize
  // plus the cut note, which then ends the page.
  for (int I = 0; I < 20000; ++I)
    Participants += "<participant typeCode=\"REF\"><associatedEntity><associatedPerson><name><family>P" +
                    std::to_string(I) + "</family></name></associatedPerson></associatedEntity></participant>";
  const TClinicalDocument Many = Render(Doc("<title>T</title>" + Participants));
  EXPECT_LE(Count(Many.HtmlStream, "<tr>"), HtmlMaxElements);
  EXPECT_LE(Many.HtmlStream.size(), HtmlMaxSize + HtmlCutNote.size());
  EXPECT_TRUE(Many.HtmlStream.ends_with(HtmlCutNote));
}

// Nested narrative tables lay out in time: past the depth they are written
// flat, every level's text kept.
TEST(ClinicalDocuments, nested_narrative_tables_are_bounded) {
  for (const int Depth : {20, 40}) {
    std::string Text;
    for (int I = 0; I < Depth; ++I) Text += "<table><tbody><tr><td>niveau " + std::to_string(I) + " ";
    for (int I = 0; I < Depth; ++I) Text += "</td></tr></tbody></table>";
    const TClinicalDocument D = Render(Doc("<component><structuredBody><component><section><text>" + Text +
                                           "</text></section></component></structuredBody></component>"));
    const std::string_view Body = D.NonXMLBody.Bytes();
    // Both depths exceed the bound: exactly HtmlMaxTableDepth tables open, and deeper levels are
    // written without table tags while keeping their text.
    EXPECT_EQ(Count(Body, "<table>"), size_t(HtmlMaxTableDepth));
    for (int I = 0; I < Depth; ++I) EXPECT_NE(Body.find("niveau " + std::to_string(I) + " "), std::string::npos) << I;
    // The header line gives the size of the rendered body, formatted by FileSizeText.
    EXPECT_NE(D.HtmlStream.find("Clinical Document XML (" + Vantrel::FileSizeText(int64_t(Body.size())) + ")"),
              std::string::npos);
  }
}

// Every field the renderer copies holds markup, quotes and javascript: URLs:
// none of it may come out as a tag, an attribute or a link.
TEST(ClinicalDocuments, injected_markup_stays_text) {
  const TClinicalDocument D = Render(TestSupport::ReadFile(TestSupport::Fixture("cda/injection.xml")));
  // Every '<' of the pages opens one of the renderer's own tags, whose
  // attributes are name="value" pairs without a '"' inside.
  const std::regex Tag(R"(<(/?)([^\s>]*)([^>]*)>)");
  const std::regex Attribute(R"re(\s+([^\s="]+)="([^"]*)")re");
  const std::regex Known(
      "!DOCTYPE|!--|head|meta|title|style|body|h[1-4]|table|tr|th|td|strong|br|hr|a|ul|ol|li|div|span|img|"
      "p|linkHtml|html");
  for (const std::string& Page : {D.HtmlStream, std::string(D.NonXMLBody.Bytes())}) {
    for (std::sregex_iterator I(Page.begin(), Page.end(), Tag), E; I != E; ++I) {
      const std::string Name = (*I)[2], Attrs = (*I)[3];
      // The comment and the doctype match as "!--" and "!DOCTYPE" because the name stops at the
      // first space.
      EXPECT_TRUE(std::regex_match(Name, Known)) << I->str();
      if (Name == "!--" || Name == "!DOCTYPE") continue;
      std::string Rest = Attrs;
      for (std::sregex_iterator A(Attrs.begin(), Attrs.end(), Attribute); A != E; ++A) {
        const std::string AName = (*A)[1], AValue = (*A)[2];
        // OR-ing with 0x20 lowers ASCII letters, so "ON", "On" and "oN" event attributes are all
        // caught.
        EXPECT_FALSE(AName.size() >= 2 && (AName[0] | 0x20) == 'o' && (AName[1] | 0x20) == 'n') << I->str();
        if (AName == "href") {
          EXPECT_TRUE(AValue.starts_with("#")) << I->str();
        }
        if (AName == "src") {
          EXPECT_EQ(AValue.find_first_of(":/\\"), std::string::npos) << I->str();
        }
        // Each well-formed attribute is removed from Rest; anything left other than a self-closing
        // "/" is a stray attribute or quote.
        Rest.erase(Rest.find(A->str()), A->length());
      }
      EXPECT_TRUE(Rest.empty() || Rest == "/") << I->str();
    }
    EXPECT_EQ(Count(Page, "<style"), 1u);  // the page's own rules
  }
  // What was markup is shown as text.
  EXPECT_NE(D.HtmlStream.find("<title>Titre &lt;x-evil onmouseover=&quot;alert(1)&quot;&gt;"), std::string::npos);
  EXPECT_NE(D.NonXMLBody.Bytes().find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(D.NonXMLBody.Bytes().find("<linkHtml href=\"#ok\">ok</linkHtml>"), std::string::npos);
  // A medium keeps its name; its type loses nothing but control characters.
  ASSERT_NE(D.MediaList.GetMedia("javascript:alert(1)"), nullptr);
}

TEST(ClinicalDocuments, deep_narrative_and_sections_render_without_recursion) {
  // 2000 nested content elements and 500 nested sections, rendered iteratively; the section count
  // is chosen to leave room within the page's element bound.
  constexpr int Depth = 2000;
  std::string Text, Sections;
  for (int I = 0; I < Depth; ++I) Text += "<content>";
  Text += "x";
  for (int I = 0; I < Depth; ++I) Text += "</content>";
  // Sections as deep as the page's element bound leaves room for.
  for (int I = 0; I < Depth / 4; ++I) Sections += "<component><section><title>s" + std::to_string(I) + "</title>";
  for (int I = 0; I < Depth / 4; ++I) Sections += "</section></component>";
  const TClinicalDocument D = Render(Doc("<component><structuredBody><component><section><text>" + Text +
                                         "</text>" + Sections + "</section></component></structuredBody></component>"));
  // Every level reaches the page; past the bound's depth, without its tags.
  const std::string_view Page = D.NonXMLBody.Bytes();
  EXPECT_NE(Page.find(">x<"), std::string_view::npos);
  for (int I = 0; I < Depth / 4; ++I) {
    const std::string Title = "s" + std::to_string(I);
    // A title may come out followed by its tag or, once past the depth bound, by a bare newline.
    EXPECT_TRUE(Page.find(Title + "<") != Page.npos || Page.find(Title + "\n") != Page.npos) << Title;
  }
  // Spans stay balanced, and their number lies between half of HtmlMaxInlineDepth and the full
  // bound.
  EXPECT_EQ(Count(Page, "<span>"), Count(Page, "</span>"));
  EXPECT_GT(Count(Page, "<span>"), size_t(HtmlMaxInlineDepth / 2));
  EXPECT_LE(Count(Page, "<span>"), size_t(HtmlMaxInlineDepth));
  EXPECT_EQ(Count(Page, "<div>"), size_t(1));  // the first section's text
  // Only the first section's text gets a plain div; every nested section adds one indented div,
  // and all of them together stay within the inline bound.
  EXPECT_EQ(Count(Page, "</div>"), Count(Page, "<div style=\"margin-left: 2em\">") + 1);
  EXPECT_LE(Count(Page, "</div>"), size_t(HtmlMaxInlineDepth));
}

TEST(ClinicalDocuments, generation_time_comes_from_the_clock) {
  const TClinicalDocument D = Render(Doc(""));
  // The fixed clock gives the same generation comment in the header page and in the body page.
  EXPECT_NE(D.HtmlStream.find("<!-- Generated by Carvelin 05/03/2024 14:30:00 -->\n"), std::string::npos);
  EXPECT_NE(D.NonXMLBody.Bytes().find("<!-- Generated by Carvelin 05/03/2024 14:30:00 -->\n"), std::string::npos);
}
