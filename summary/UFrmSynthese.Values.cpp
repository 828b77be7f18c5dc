/*
 * Fetches the maker's value lists as JSON, feeds them to combo boxes, keeps a selected value in
 * step between a combo and its vector, and posts new values back. Every request goes through
 * SafeRequest, which turns any failure into empty text. ReadValues turns empty or unparsable text
 * into an empty list, so callers only ever see fewer values.
 */
#include "UFrmSynthese.Values.h"

#include <QComboBox>

#include <exception>

#include "Talven.Carvelin.Hosts.h"
#include "Talven.Carvelin.Utils.Network.h"
#include "Vantrel.HTTPClient.h"
#include "Vantrel.JSON.UTF8.h"
#include "Vantrel.QtText.h"

namespace Carvelin {

namespace {

constexpr size_t MaxAnswer = size_t(1) << 20;

// The wire form of a value: {"Code", "Name"}.
struct TValueJSON {
  std::string Code;
  std::string Name;
};
VANTREL_RECORD(TValueJSON, VANTREL_FIELD(Code), VANTREL_FIELD(Name))

std::string SafeRequest(const char* Verb, const std::string& URL, std::optional<std::string_view> Body) {
  try {
    Vantrel::THTTPClient Client;
    Client.SetExchangeTimeout(ServiceTimeoutMs);
    Client.SetMaxBodySize(MaxAnswer);
    // Keep-alive is off because the client is dropped after this one call.
    Client.SetKeepAlive(false);
    Client.SetSendContentType(false);  // the maker's service is asked with no content type
    Talven::SetSystemProxy(Client, URL);
    std::string Answer = Client.RequestUTF8(Verb, URL, Body);
    // Any status other than 200 gives empty text, even when a body came with it.
    return Client.ResponseCode() == 200 ? Answer : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Vantrel::TSystemValue> ReadValues(std::string_view Text) {
  std::vector<TValueJSON> Read;
  // Blank text, which SafeRequest gives for every failure, becomes an empty list without a parse
  // attempt.
  if (Text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  try {
    Vantrel::JSON::parseJSON(Text, Read);
  } catch (const std::exception&) {
    return {};  // not the array expected: as if the service were away
  }
  std::vector<Vantrel::TSystemValue> Values;
  for (TValueJSON& V : Read) Values.push_back({std::move(V.Code), std::move(V.Name)});
  return Values;
}

}  // namespace

std::string SafeHTTPGet(const std::string& URL) { return SafeRequest("GET", URL, std::nullopt); }

std::string SafeHTTPPost(const std::string& URL, std::string_view Body) { return SafeRequest("POST", URL, Body); }

std::string ValuesURL(std::string_view Request) {
  const std::string Maker = Talven::HostsConfig().Maker;
  return Maker.empty() ? std::string() : Maker + "/dmp/dmp_api.php?req=" + std::string(Request);
}

void LoadSystemValues(QComboBox* Combo, std::vector<Vantrel::TSystemValue>& Values, std::string_view List,
                      bool WithEmpty) {
  const std::string URL = ValuesURL(List);
  Values = URL.empty() ? std::vector<Vantrel::TSystemValue>() : ReadValues(SafeHTTPGet(URL));
  // The blank element goes first, so SelectSystemValue finds it at index 0 for a value without a
  // code.
  if (WithEmpty) Values.insert(Values.begin(), {std::string(), "(vide)"});
  for (const Vantrel::TSystemValue& V : Values) Combo->addItem(Vantrel::Q(V.Caption()));
}

bool SelectSystemValue(QComboBox* Combo, std::vector<Vantrel::TSystemValue>& Values,
                       const Vantrel::TSystemValue& Value) {
  if (Value.Code.empty()) {
    Combo->setCurrentIndex(!Values.empty() && Values.front().Code.empty() ? 0 : -1);
    return false;
  }
  bool Added = false;
  // The search runs from the end, so with duplicate codes the last one is selected.
  int Index = int(Values.size()) - 1;
  while (Index >= 0 && Values[size_t(Index)].Code != Value.Code) --Index;
  if (Index < 0) {
    Values.push_back(Value);
    Combo->addItem(Vantrel::Q(Value.Caption()));
    // Vector and combo grow in step, so the new index fits both. With 4 values and no match, the
    // value becomes element 4 and combo row 4.
    Index = int(Values.size()) - 1;
    Added = true;
  }
  Combo->setCurrentIndex(Index);
  return Added;
}

void PostSystemValue(std::string_view PostBack, const Vantrel::TSystemValue& Value) {
  const std::string URL = ValuesURL(PostBack);
  // The post's answer is dropped, and a failure is silent.
  if (!URL.empty()) SafeHTTPPost(URL, Vantrel::JSON::buildJSON(TValueJSON{Value.Code, Value.Name}));
}

}  // namespace Carvelin
