// The maker's value lists behind the summary's coding dialogs, and the two
// guarded HTTP calls they and the post-backs go through. Everything here runs
// on the user-interface thread and never fails visibly: a service that is
// unreachable, slow or answers nonsense gives empty texts and empty lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Vantrel.XML.XDSb.Synthese.h"

class QComboBox;

namespace Carvelin {

// One time-out covers connecting, sending and receiving of every call to the
// summary's outside services (value lists, ICD-10 browser, drug search):
// short enough that an absent or slow service does not freeze the window,
// long enough for an answer.
constexpr int ServiceTimeoutMs = 5000;

// Each call uses a new client: 5 s to connect and to answer, at most 1 MiB
// of body. The body as UTF-8 text on status 200 (GET: and a non-empty body);
// empty text on anything else, exceptions included.
std::string SafeHTTPGet(const std::string& URL);
std::string SafeHTTPPost(const std::string& URL, std::string_view Body);

// Maker + "/dmp/dmp_api.php?req=" + Request; empty without a maker.
std::string ValuesURL(std::string_view Request);

// Values := the list answered for List (empty for an answer that is not a
// JSON array of {"Code", "Name"}), after a "(vide)" element with an empty
// code when WithEmpty; the combo gets each caption.
void LoadSystemValues(QComboBox* Combo, std::vector<Vantrel::TSystemValue>& Values, std::string_view List,
                      bool WithEmpty);

// Selects Value in the combo; a coded value missing from Values (searched
// from the end) is appended to both and the answer is true. Without a code,
// selects the "(vide)" element when Values starts with one, else nothing.
bool SelectSystemValue(QComboBox* Combo, std::vector<Vantrel::TSystemValue>& Values,
                       const Vantrel::TSystemValue& Value);

// Reports a value new to the maker's list through PostBack ("add_pathos"...).
void PostSystemValue(std::string_view PostBack, const Vantrel::TSystemValue& Value);

}  // namespace Carvelin
