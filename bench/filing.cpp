// Filing a 30 MB PDF in a record (AddDocument: CDA built, signed with a
// software key, MTOM request posted over the own TLS engine, answer read)
// against libcurl posting the same request bytes to the same local nginx
// over TLS, which answers both with a recorded XOP success. The PDF is made
// when the benchmark starts (CARVELIN_FILING_BENCH_MB changes its size).
// "ours/curl" at or below 2.5 meets the time target, signing and building
// included (Base64, one digest and the TLS send of the document are about
// twice the post alone); "peak/file" (our extra heap at its highest over the
// file's size, the caller's copy of the file not counted) at or below 1.5
// the memory target.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "BenchServers.h"
#include "HeapCount.h"
#include "Talven.Carvelin.Objects.h"
#include "TestPKI.h"
#include "TestSession.h"
#include "Vantrel.XML.XDSb.MTOM.h"

namespace {

size_t FileSize() {
  const char* MB = std::getenv("CARVELIN_FILING_BENCH_MB");
  const long Value = MB ? std::atol(MB) : 30;
  return size_t(Value > 0 ? Value : 30) << 20;
}

// PDF-like bytes that do not compress.
std::string MakePdf(size_t Size) {
  std::string Pdf = "%PDF-1.4\n";
  Pdf.reserve(Size + sizeof(uint64_t));
  uint64_t X = 0x9E3779B97F4A7C15u;
  while (Pdf.size() < Size) {
    X ^= X << 13, X ^= X >> 7, X ^= X << 17;
    Pdf.append(reinterpret_cast<const char*>(&X), sizeof X);
  }
  Pdf.resize(Size);
  return Pdf;
}

constexpr std::string_view Success =
    "--MIMEBoundary_bench\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
    "Content-ID: <root@bench>\r\n\r\n"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
    "<rs:RegistryResponse xmlns:rs=\"urn:oasis:names:tc:ebxml-regrep:xsd:rs:3.0\" "
    "status=\"urn:oasis:names:tc:ebxml-regrep:ResponseStatusType:Success\"/></soap:Body></soap:Envelope>"
    "\r\n--MIMEBoundary_bench--\r\n";

constexpr std::string_view Path = "/si-dmp-server/v2/services/repository";

Bench::TAnswerServer& Server() {
  static Bench::TAnswerServer S(Path, Success);
  return S;
}

size_t Discard(char*, size_t Size, size_t Count, void*) { return Size * Count; }

void BM_FilePdf(benchmark::State& State) {
  // The first root applies the hosts configuration, extra CA file included:
  // made before the server trusts the test PKI.
  auto Root = Talven::TCarvelin::Create();
  Bench::TAnswerServer& S = Server();
  if (!S.Ready) {
    State.SkipWithError("nginx did not start");
    return;
  }
  CoreTest::TTestSession Session;
  Session.Info.DMP_Server = S.Host();
  Session.Info.Activites = {Talven::TActivite()};
  Session.Info.ActCount = 1;
  Session.Info.ActIndex = 0;
  Session.FActive = true;
  Root->SetSession(Session);
  auto Dossier = std::make_shared<Talven::TDossierMedical>(Root);
  Dossier->FInfo.Patient.INSi = {"284057511204537", 'T', "1.2.250.1.213.1.4.10"};

  Talven::TProprietesDocument Props;
  Props.Titre = "Compte rendu";
  Props.Document = {MakePdf(FileSize()), Talven::TTypeMime::ApplicationPDF};
  Props.PatientId = "PAT-42";
  Props.TypeDocument = "11488-4";
  Props.CadreExercice = "AMBULATOIRE";
  const double File = double(Props.Document.Contenu.size());

  CURL* Curl = curl_easy_init();
  const std::string ContentType = "Content-Type: " + Vantrel::MTOMContentType(Vantrel::MTOMBoundary);
  curl_slist* Headers = curl_slist_append(nullptr, ContentType.c_str());
  curl_easy_setopt(Curl, CURLOPT_URL, S.URL().c_str());
  curl_easy_setopt(Curl, CURLOPT_CAINFO, TestSupport::PKIFile("trust.pem").c_str());
  curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, Headers);
  curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, Discard);
  // One filing by each side, timed: ours with its peak heap (the request
  // kept for an error report included, not the caller's copy of the file).
  double Ours = 0, Theirs = 0, PeakRatio = 0;
  auto Round = [&] {
    Root->FLastRequest = std::string();
    const size_t Before = HeapCount::HeldBytes();
    HeapCount::ResetPeak();
    auto Start = Bench::Clock::now();
    std::string UniqueId;
    if (Dossier->AddDocument(Props, UniqueId) != Talven::ERR_OK)
      State.SkipWithError(("filing failed: " + Root->GetErrDetail()).c_str());
    Ours += Bench::Seconds(Start);
    PeakRatio = std::max(PeakRatio, double(HeapCount::PeakAbove(Before)) / File);
    const std::string Request = Root->FLastRequest.Joined();
    curl_easy_setopt(Curl, CURLOPT_POSTFIELDS, Request.data());
    curl_easy_setopt(Curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(Request.size()));
    Start = Bench::Clock::now();
    long Status = 0;
    if (curl_easy_perform(Curl) != CURLE_OK || curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Status) != CURLE_OK ||
        Status != 200)
      State.SkipWithError("curl failed");
    Theirs += Bench::Seconds(Start);
  };
  // The process's first signature and connection load the system's trust
  // store, once a session: a round before the timed ones leaves that out.
  Round();
  Ours = Theirs = 0;
  for (auto _ : State) Round();
  curl_slist_free_all(Headers);
  curl_easy_cleanup(Curl);
  const double N = double(State.iterations());
  State.counters["ours_ms"] = Ours / N * 1000;
  State.counters["curl_ms"] = Theirs / N * 1000;
  State.counters["ours/curl"] = Theirs > 0 ? Ours / Theirs : 0;
  State.counters["peak/file"] = PeakRatio;
  State.counters["file_MB"] = File / (1 << 20);
}
BENCHMARK(BM_FilePdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
