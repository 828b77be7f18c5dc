#include "Carvelin.Letters.h"

#include <unistd.h>


#include "ScreensTr.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.RTTI.h"
#include "Vantrel.SysUtils.h"
#include "Vantrel.URL.h"
#include "Vantrel.UTF8.Utils.h"

namespace Carvelin {

namespace {

// The record sent to the opening-letter service; VANTREL_RECORD makes buildJSON write it with the
// keys "name" and "ins".
struct TLetterData {
  std::string name;
  std::string ins;
};
VANTREL_RECORD(TLetterData, VANTREL_FIELD(name), VANTREL_FIELD(ins))

constexpr size_t MaxLetterINS = 22;
// A letter is a page or two; anything larger is not one.
constexpr size_t MaxLetterSize = 16 * 1024 * 1024;

// The patient's data never travel in clear; Base64 holds '+', '/' and '=',
// which a query must carry escaped.
std::string LetterURL(std::string_view Maker, std::string_view Path, std::string_view Data) {
  // An empty result later makes DownloadLetter return false before any request is made.
  if (!Vantrel::StartsText("https://", Maker)) return {};
  return std::string(Maker) + std::string(Path) + Vantrel::URL::Encode(Vantrel::Base64Encode(Data));
}

}  // namespace

std::string OpeningLetterURL(std::string_view Maker, std::string_view Name, std::string_view INS) {
  return LetterURL(Maker, "/dmp/ouverture.php?data=",
                   Vantrel::JSON::buildJSON(TLetterData{std::string(Name), std::string(INS)}));
}

std::string AccessLetterURL(std::string_view Maker, std::string_view Data) {
  return LetterURL(Maker, "/dmp/index.php?data=", Data);
}

std::string LetterFileName(std::string_view INS) {
  // An empty INS or one longer than MaxLetterINS (22) gives "", which DownloadLetter also refuses.
  if (INS.empty() || INS.size() > MaxLetterINS) return {};
  // Only ASCII letters and digits pass, so the name can hold no separator or dot: "AB12" gives
  // "DMP_AB12.PDF", while "A/B" gives "".
  for (const char C : INS)
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'))) return {};
  return "DMP_" + std::string(INS) + ".PDF";
}

bool SaveLetter(const std::string& FileName, std::string_view Body) {
  // A kept file would keep its mode; the letter may hold a password.
  unlink(FileName.c_str());
  return Vantrel::StringToFile(FileName, Body);
}

bool DownloadLetter(const std::string& URL, const std::string& FileName, int TimeoutMs) {
  // Both arguments come back "" when LetterURL or LetterFileName refused their input.
  if (URL.empty() || FileName.empty()) return false;
  try {
    Vantrel::THTTPClient Client;
    Client.SetExchangeTimeout(TimeoutMs);
    Client.SetKeepAlive(false);
    // A longer body is refused by the client rather than held in memory.
    Client.SetMaxBodySize(MaxLetterSize);
    Talven::SetSystemProxy(Client, URL);
    std::string Body;
    Client.Get(URL, Body);
    // Any status but 200, or a body not opening with "%PDF-" (an error page, for instance), leaves
    // the file untouched.
    if (Client.ResponseCode() != 200 || !Body.starts_with("%PDF-")) return false;
    return SaveLetter(FileName, Body);
  } catch (const std::exception&) {
    return false;
  }
}

// %1 is replaced by Path, so the doctor can see where the file was saved.
QString LetterNotOpened(const QString& Path) {
  return ScreensTr::tr("Aucun programme de ce poste n'a pu ouvrir le courrier du patient.\n"
                       "Il est enregistré dans :\n%1\n"
                       "Ouvrez-le avec un lecteur de PDF pour l'imprimer ou le remettre au patient.")
      .arg(Path);
}

}  // namespace Carvelin
